#pragma once

// The real program in a tmux pane beside relay-sim, each test in a folder of its own with its
// own HOME, so that nothing of the user's settings is read or written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/relay_sim_process.hpp"
#include "support/test_paths.hpp"
#include "support/tmux_session.hpp"

namespace ladderscope::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    const std::string command =
        "cd " + dir_.string() + " && env -u XDG_CONFIG_HOME -u NO_COLOR HOME=" + path("home") +
        " " + viewer_env_ + " " + test_path("LADDERSCOPE_BIN") + " --host 127.0.0.1 --remote " +
        remote + " --log-file " + path("viewer.log") + " " + extra + " " + symbol + "; echo $? > " +
        path("status.tmp") + " && mv " + path("status.tmp") + " " + path("status") + "; sleep 60";
    started_ = std::chrono::steady_clock::now();
    // A tmux server of its own per pane: a server just told to quit may still take a new
    // session on its old socket and end it with itself.
    pane_.reset();
    pane_ = std::make_unique<TmuxPane>(name_ + "-" + std::to_string(++panes_), command);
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
  std::string viewer_env_;  // more VAR=value words for the viewer's environment
  std::unique_ptr<RelaySim> sim_;
  std::unique_ptr<TmuxPane> pane_;
  int panes_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace ladderscope::testing
