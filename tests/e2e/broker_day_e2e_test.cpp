// The viewer straight from the TWS simulator through a broker's ordinary day: depth reset and
// halted, TWS's own link lost and restored, a data farm broken, refusals, a gateway restart.
// The ladder on the screen must end equal to the simulator's book. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ladder_screen.hpp"
#include "e2e/viewer_fixture.hpp"
#include "support/book_dump.hpp"
#include "support/tws_sim_process.hpp"

namespace ladderscope::testing {
namespace {

using ::testing::HasSubstr;

class BrokerDay : public ViewerAgainstRelaySim {
 protected:
  // tws-sim whose market holds still after a second, so that its book can be compared.
  void start_tws(std::vector<std::string> faults) {
    std::vector<std::string> args{"--market-steps", "20", "--book-dump", path("book.json")};
    args.insert(args.end(), faults.begin(), faults.end());
    tws_ = std::make_unique<TwsSim>(std::move(args));
  }

  void start_direct(const std::string& extra = "") {
    pane_.reset();
    start_viewer("ws://127.0.0.1:1/api/ws/l2", "MCSW",
                 "--direct --port " + std::to_string(tws_->port()) + " " + extra);
  }

  bool status_shows(const std::string& text, std::chrono::milliseconds limit = 15s) const {
    return pane_->shows_within(" ⚠ Depth: " + text, limit);
  }

  // The ladder on the screen equals the one the simulator's book makes.
  ::testing::AssertionResult ladder_matches_simulator() {
    std::string last = "no ladder on the screen";
    const bool equal = eventually(
        [&] {
          fs::remove(path("book.json"));
          tws_->signal(SIGUSR1);
          const auto dump = read_dump(path("book.json"));
          const auto shown = shown_ladder(pane_->screen());
          if (!shown) return false;
          const Ladder expected = dumped_ladder(dump, "MCSW", 10);
          if (*shown == expected && !expected.bids.empty()) return true;
          last = "shown " + std::to_string(shown->bids.size()) + " bid and " +
                 std::to_string(shown->asks.size()) + " ask levels, best bid " +
                 (shown->bids.empty() ? "none" : shown->bids[0].price) + "; the simulator's " +
                 std::to_string(expected.bids.size()) + " and " +
                 std::to_string(expected.asks.size()) + ", best bid " +
                 (expected.bids.empty() ? "none" : expected.bids[0].price);
          return false;
        },
        20s);
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << last << "\n" << pane_->screen();
  }

  std::unique_ptr<TwsSim> tws_;
};

// After each event the book is what TWS describes, neither stale rows left on top of the new
// ones (a crossed book) nor a book frozen while the title says it is live.
TEST_F(BrokerDay, TheBookFollowsAResetAHaltAndALinkRestoredWithDataLost) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    const char* event;        // the simulator's line when it played the event
    const char* held_status;  // shown while the event lasts, if it lasts
    const char* log_line;
  };
  const std::vector<Case> cases = {
      {"reset",
       {"--depth-reset-after", "3"},
       "depth reset req_id=1 (fault)",
       nullptr,
       "TWS reset market depth for MCSW: the book is emptied"},
      {"halt",
       {"--depth-halt-after", "3"},
       "depth halted req_id=1 (fault)",
       nullptr,
       "Re-subscribing to market depth for MCSW after 316"},
      {"link lost, data lost",
       {"--link-loss-after", "3", "--link-loss-for", "3"},
       "link lost client_id=1100 (fault)",
       "TWS lost its link to IB (1100)",
       "TWS restored its link with the data lost (1101): requesting depth, trades and RT "
       "Volume for MCSW again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_tws(c.faults);
    start_direct();
    ASSERT_TRUE(live("MCSW")) << pane_->screen();
    ASSERT_TRUE(tws_->wait_for(c.event, std::chrono::seconds(15)));
    if (c.held_status) {
      EXPECT_TRUE(status_shows(c.held_status)) << pane_->screen();
    }
    EXPECT_TRUE(eventually([&] { return viewer_log().find(c.log_line) != std::string::npos; }))
        << viewer_log();
    EXPECT_TRUE(ladder_matches_simulator());
    EXPECT_FALSE(pane_->shows(" ⚠ Depth: ")) << "the line goes with the condition\n"
                                             << pane_->screen();
    EXPECT_TRUE(pane_->shows(" MCSW L2 | Depth: ")) << pane_->screen();
    quit_and_expect_terminal_back();
    fs::remove(dir_ / "status");
    fs::remove(dir_ / "viewer.log");
  }
}

// The reason TWS gives for what it refuses is on the screen, not only in the log, and a
// broken farm shows while it lasts.
TEST_F(BrokerDay, RefusalsAndABrokenFarmShowTheirReason) {
  struct Case {
    std::vector<std::string> faults;
    const char* status;
    bool clears;
  };
  const std::vector<Case> cases = {
      {{"--refuse-depth", "10092"},
       "TWS refused depth (10092): Deep market data is not supported",
       false},
      {{"--refuse-depth", "309"}, "TWS refused depth (309): Max number (3) of market depth", false},
      {{"--refuse-trades", "10189"},
       "TWS refused prints (10189): Failed to request tick-by-tick",
       false},
      {{"--refuse-market-data", "10089"},
       "TWS refused market data (10089): Requested market data",
       false},
      {{"--farm-broken-after", "2", "--farm-broken-for", "3"},
       "Market data farm broken (2103)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    start_tws(c.faults);
    start_direct();
    ASSERT_TRUE(status_shows(c.status)) << pane_->screen();
    if (c.clears) {
      EXPECT_TRUE(eventually([&] { return !pane_->shows(" ⚠ Depth: "); }, 15s)) << pane_->screen();
    }
    quit_and_expect_terminal_back();
    fs::remove(dir_ / "status");
  }
}

// A gateway restart: with --reconnect the session shows the loss, counts down, connects again
// by itself and shows the book again; without it, the session stays disconnected as before.
TEST_F(BrokerDay, AGatewayRestartIsReconnectedOnlyWhenAskedTo) {
  start_tws({"--restart-after", "3", "--restart-down", "2"});
  start_direct("--reconnect");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(tws_->wait_for("restart: connections closed (fault)", std::chrono::seconds(15)));
  EXPECT_TRUE(pane_->shows_within(" MCSW L2 | DISCONNECTED")) << pane_->screen();
  EXPECT_TRUE(status_shows("TWS connection lost, reconnecting in ")) << pane_->screen();
  ASSERT_TRUE(live("MCSW", 20s)) << pane_->screen();
  EXPECT_TRUE(ladder_matches_simulator());
  EXPECT_FALSE(pane_->shows(" ⚠ Depth: ")) << pane_->screen();
  EXPECT_THAT(viewer_log(), HasSubstr("Reconnecting to TWS at 127.0.0.1:" +
                                      std::to_string(tws_->port()) + " for MCSW (attempt 1)"));
  quit_and_expect_terminal_back();

  fs::remove(dir_ / "status");
  start_tws({"--restart-after", "3", "--restart-down", "1"});
  start_direct();
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(tws_->wait_for("restart: accepting again (fault)", std::chrono::seconds(15)));
  ASSERT_TRUE(pane_->shows_within(" MCSW L2 | DISCONNECTED")) << pane_->screen();
  std::this_thread::sleep_for(std::chrono::seconds(6));  // past the first attempt's time
  EXPECT_TRUE(pane_->shows(" MCSW L2 | DISCONNECTED")) << pane_->screen();
  EXPECT_FALSE(pane_->shows(" ⚠ Depth: ")) << pane_->screen();
  quit_and_expect_terminal_back();
}

}  // namespace
}  // namespace ladderscope::testing
