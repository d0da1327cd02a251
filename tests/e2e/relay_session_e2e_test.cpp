// The real program in tmux against relay-sim on loopback: what a trader sees and does, read
// back with capture-pane, the program's log and the simulator's log. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/viewer_fixture.hpp"

namespace ladderscope::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(ViewerAgainstRelaySim, ShowsALiveMarketAtOnceAndQGivesTheTerminalBack) {
  start_sim();
  start_viewer(relay_url(sim_->port()), "MCSW");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  const auto shown_after = std::chrono::steady_clock::now() - started_;
  std::cout << "live screen after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown_after).count()
            << " ms\n";
  EXPECT_LT(shown_after, slack * 2s);

  // Once trades have come in, every panel has something to show.
  ASSERT_TRUE(pane_->shows_within(" Vol: ")) << pane_->screen();
  ASSERT_TRUE(eventually([&] { return !pane_->shows("Waiting for trades..."); }))
      << pane_->screen();
  const std::string screen = pane_->screen();
  EXPECT_THAT(screen, HasSubstr("┌ MCSW L2 Book "));
  EXPECT_THAT(screen, HasSubstr("Spread: "));
  EXPECT_THAT(screen, HasSubstr("LULD"));
  EXPECT_THAT(screen, HasSubstr("┌ T&S "));
  EXPECT_THAT(screen, HasSubstr("┌ Price "));
  EXPECT_TRUE(pane_->alternate_screen());
  quit_and_expect_terminal_back();
}

TEST_F(ViewerAgainstRelaySim, SlashAndANewSymbolSubscribesAgain) {
  start_sim();
  start_viewer(relay_url(sim_->port()), "MCSW");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  pane_->send_keys("/");
  ASSERT_TRUE(pane_->shows_within("Symbol: _")) << pane_->screen();
  pane_->type("nblx");
  pane_->send_keys("Enter");
  ASSERT_TRUE(live("NBLX")) << pane_->screen();
  EXPECT_FALSE(pane_->shows("MCSW L2"));
  EXPECT_TRUE(eventually([&] {
    return sim_log().find(R"("action":"subscribe","symbol":"NBLX")") != std::string::npos;
  })) << sim_log();
  quit_and_expect_terminal_back();
}

TEST_F(ViewerAgainstRelaySim, AnUnreachableRelayStillShowsTheUiAtOnce) {
  start_viewer("ws://127.0.0.1:1/api/ws/l2", "MCSW");
  ASSERT_TRUE(pane_->shows_within(" MCSW L2 | DISCONNECTED", slack * 2s)) << pane_->screen();
  quit_and_expect_terminal_back();
}

TEST_F(ViewerAgainstRelaySim, ShowsDisconnectedWhileTheRelayIsAwayAndRecovers) {
  start_sim();
  const unsigned short port = sim_->port();
  start_viewer(relay_url(port), "ABAT");
  ASSERT_TRUE(live("ABAT")) << pane_->screen();
  sim_.reset();  // the relay goes away
  ASSERT_TRUE(pane_->shows_within(" ABAT L2 | DISCONNECTED")) << pane_->screen();
  start_sim({"--port", std::to_string(port)});
  ASSERT_TRUE(live("ABAT", 20s)) << pane_->screen();  // after the client's 5-second wait
  quit_and_expect_terminal_back();
}

// The settings form points the viewer at the relay: the file is written owner-only and the
// session restarts on the saved URL.
TEST_F(ViewerAgainstRelaySim, TheSettingsFormSavesAndRestartsTheSession) {
  start_sim();
  const std::string unreachable = "ws://127.0.0.1:1/api/ws/l2";
  start_viewer(unreachable, "MCSW");
  ASSERT_TRUE(pane_->shows_within(" MCSW L2 | DISCONNECTED")) << pane_->screen();
  pane_->send_keys("o");
  ASSERT_TRUE(pane_->shows_within("Enter: save")) << pane_->screen();
  pane_->send_keys("Tab");  // from the protocol to the relay URL
  for (std::size_t i = 0; i < unreachable.size(); ++i) pane_->send_keys("BSpace");
  pane_->type(relay_url(sim_->port()));
  pane_->send_keys("Enter");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();

  const fs::path saved = dir_ / "home/.config/vandrel/ladderscope-tui.json";
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_THAT(slurp(saved), HasSubstr(relay_url(sim_->port())));
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  quit_and_expect_terminal_back();
}

}  // namespace
}  // namespace ladderscope::testing
