// The whole UI under tmux on a private server: the ladder shows, the symbol prompt and q
// leave with their actions, and the terminal is given back as it was. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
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
using ::testing::HasSubstr;

using ladderscope::testing::eventually;
using ladderscope::testing::slurp;
using ladderscope::testing::test_path;

std::string run(const std::string& command) {
  return ladderscope::testing::run_command(command);
}

class TuiUnderTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ladderscope::testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    const std::string unique = std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    socket_ = "ladderscope-tui-" + unique;
    dir_ = fs::temp_directory_path() / ("ladderscope-tui-" + unique);
    fs::create_directories(dir_);
    // The shell records the terminal mode around the demo; HOME points into the test's own
    // directory so that nothing of the user's settings is read or written. The pane stays
    // after the demo ends so that its state can be read.
    const std::string script = "export HOME=" + dir_.string() + "; stty -g > " + path("before") +
                               "; " + test_path("LADDERSCOPE_TUI_DEMO") + " " + path("result") +
                               "; stty -g > " + path("after.tmp") + "; mv " + path("after.tmp") +
                               " " + path("after");
    tmux("new-session -d -s ui -x 160 -y 50 \"" + script +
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
  std::string screen() const { return tmux("capture-pane -p -t ui"); }
  bool shows(const std::string& text) const { return screen().find(text) != std::string::npos; }

  void expect_result(const std::string& result) {
    ASSERT_TRUE(eventually([&] { return fs::exists(path("after")); })) << screen();
    EXPECT_EQ(slurp(path("result")), result + "\n");
    EXPECT_EQ(tmux("display -p -t ui '#{alternate_on}'"), "0\n");
    EXPECT_EQ(slurp(path("after")), slurp(path("before"))) << "terminal mode restored";
  }

  std::string socket_;
  fs::path dir_;
};

TEST_F(TuiUnderTmux, ShowsTheLadderAndSwitchesSymbolThroughThePrompt) {
  ASSERT_TRUE(eventually([&] { return shows("AAPL L2 | Depth: 10"); })) << screen();
  const std::string shown = screen();
  EXPECT_THAT(shown, HasSubstr("┌ AAPL L2 Book ─"));
  EXPECT_THAT(shown, HasSubstr("   100.00 │ 100.01   "));
  EXPECT_THAT(shown, HasSubstr("[AMM ]"));
  EXPECT_THAT(shown, HasSubstr(" Vol: 2.5M  VWAP: 100.02"));
  EXPECT_THAT(shown, HasSubstr("┌ Price ─"));
  EXPECT_THAT(shown, HasSubstr("┌ T&S ─"));
  EXPECT_EQ(tmux("display -p -t ui '#{alternate_on}'"), "1\n");

  tmux("send-keys -t ui /");
  ASSERT_TRUE(eventually([&] { return shows("Symbol: _"); })) << screen();
  tmux("send-keys -t ui m s f t");
  ASSERT_TRUE(eventually([&] { return shows("Symbol: MSFT_"); })) << screen();
  tmux("send-keys -t ui Enter");
  expect_result("SwitchSymbol MSFT");
}

TEST_F(TuiUnderTmux, QQuitsAndGivesTheTerminalBack) {
  ASSERT_TRUE(eventually([&] { return shows("AAPL L2 Book"); })) << screen();
  tmux("send-keys -t ui +");
  ASSERT_TRUE(eventually([&] { return shows("AAPL L2 | Depth: 11"); })) << screen();
  tmux("send-keys -t ui Q");  // upper case is not bound
  tmux("send-keys -t ui q");
  expect_result("Quit");
}

}  // namespace
