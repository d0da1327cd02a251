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

#include "support/relay_sim_process.hpp"
#include "support/tmux_session.hpp"

namespace ladderscope::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

#if defined(__SANITIZE_ADDRESS__)
constexpr auto slack = 4;  // the sanitizer build is several times slower
#else
constexpr auto slack = 1;
#endif

class ViewerAgainstRelaySim : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    const std::string unique = std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name_ = "ladderscope-e2e-" + unique;
    dir_ = fs::temp_directory_path() / name_;
    fs::create_directories(dir_ / "home");
  }

  void TearDown() override {
    pane_.reset();
    sim_.reset();
    if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
  }

  void start_sim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--host", "127.0.0.1",  "--seed",
                                  "7",      "--log-file", path("relay-sim.log")};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<RelaySim>(std::move(args));
  }

  std::string relay_url(unsigned short port) const {
    return "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/l2";
  }

  // The viewer on `symbol`, with its own HOME and log. The shell records its exit status and
  // stays a while, so that the terminal state it left behind can still be read.
  void start_viewer(const std::string& remote, const std::string& symbol,
                    const std::string& extra = "--luld-enabled --chart") {
    const std::string command = "cd " + dir_.string() + " && env HOME=" + path("home") + " " +
                                LADDERSCOPE_BIN + " --host 127.0.0.1 --remote " + remote +
                                " --log-file " + path("viewer.log") + " " + extra + " " + symbol +
                                "; echo $? > " + path("status.tmp") + " && mv " +
                                path("status.tmp") + " " + path("status") + "; sleep 60";
    started_ = std::chrono::steady_clock::now();
    pane_ = std::make_unique<TmuxPane>(name_, command);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string viewer_log() const { return slurp(dir_ / "viewer.log"); }
  std::string sim_log() const { return slurp(dir_ / "relay-sim.log"); }

  bool live(const std::string& symbol, std::chrono::milliseconds limit = 10s) const {
    return pane_->shows_within(" " + symbol + " L2 | Depth: ", limit);
  }

  void quit_and_expect_terminal_back() {
    pane_->send_keys("q");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "status"); })) << pane_->screen();
    EXPECT_EQ(slurp(dir_ / "status"), "0\n");
    EXPECT_FALSE(pane_->alternate_screen());
    EXPECT_TRUE(pane_->cursor_visible());
  }

  std::string name_;
  fs::path dir_;
  std::unique_ptr<RelaySim> sim_;
  std::unique_ptr<TmuxPane> pane_;
  std::chrono::steady_clock::time_point started_;
};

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
