// End to end under tmux on a private server: the demo program draws, reads a key, and leaves
// the terminal as it found it, also when killed with SIGTERM. Skipped without tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_paths.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ladderscope::testing::eventually;
using ladderscope::testing::slurp;
using ladderscope::testing::test_path;

std::string run(const std::string& command) {
  return ladderscope::testing::run_command(command);
}

class TmuxSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ladderscope::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    const std::string unique = std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    socket_ = "ladderscope-term-" + unique;
    dir_ = fs::temp_directory_path() / ("ladderscope-term-" + unique);
    fs::create_directories(dir_);
    // The shell around the demo records the terminal mode before and after it, and its
    // exit status; the pane stays after it ends so that its state can still be read. The
    // script goes through popen's shell inside double quotes, hence the escaped $?.
    const std::string script = "stty -g > " + path("before") + "; " +
                               test_path("LADDERSCOPE_TERM_DEMO") + " " + path("pid") +
                               "; echo \\$? > " + path("status") + ".tmp; stty -g > " +
                               path("after") + "; mv " + path("status") + ".tmp " + path("status");
    tmux("new-session -d -s demo -x 60 -y 12 \"" + script +
         "\" \\; set-option -g remain-on-exit on");
  }

  void TearDown() override {
    if (socket_.empty()) return;
    tmux("kill-server");
    fs::remove_all(dir_);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string tmux(const std::string& args) const {
    return run("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
  }
  std::string screen() const { return tmux("capture-pane -p -t demo"); }
  std::string alternate_on() const { return tmux("display -p -t demo '#{alternate_on}'"); }

  void expect_restored(const std::string& status) {
    ASSERT_TRUE(eventually([&] { return fs::exists(path("status")); })) << screen();
    EXPECT_EQ(slurp(path("status")), status + "\n");
    EXPECT_EQ(alternate_on(), "0\n");
    EXPECT_EQ(slurp(path("after")), slurp(path("before"))) << "terminal mode restored";
  }

  std::string socket_;
  fs::path dir_;
};

TEST_F(TmuxSmoke, DrawsABlockReadsKeysAndQuitsOnQ) {
  ASSERT_TRUE(eventually([&] { return screen().find("press q to quit") != std::string::npos; }))
      << screen();
  const std::string shown = screen();
  EXPECT_EQ(shown.substr(0, shown.find('\n')),
            "┌ demo ────────────────────────────────────────────────────┐");
  EXPECT_NE(shown.find("──────────────────────────────────────────────── v0 ┘"), std::string::npos);
  EXPECT_EQ(alternate_on(), "1\n");

  tmux("send-keys -t demo C-c");
  EXPECT_TRUE(eventually([&] { return screen().find("last key: Ctrl-'c'") != std::string::npos; }))
      << screen();
  tmux("send-keys -t demo q");
  expect_restored("0");
}

TEST_F(TmuxSmoke, SigtermRestoresTheTerminalAndStillEndsTheProcess) {
  ASSERT_TRUE(eventually([&] { return fs::exists(path("pid")) && !slurp(path("pid")).empty(); }));
  ASSERT_TRUE(eventually([&] { return alternate_on() == "1\n"; }));
  ::kill(std::stoi(slurp(path("pid"))), SIGTERM);
  expect_restored(std::to_string(128 + SIGTERM));
}

}  // namespace
