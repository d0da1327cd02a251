// The loop end to end on a pseudo-terminal: keys in, frames out, an action back, and the
// terminal as it was before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config.hpp"
#include "support/pty.hpp"
#include "term/restore_guard.hpp"
#include "tui/replay_view.hpp"
#include "tui/tui.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ladderscope::testing::Pty;
using ladderscope::testing::same_mode;
using ::testing::HasSubstr;
using testing::row;

// Runs the loop on a thread of its own at the slave side of a pseudo-terminal, while the test
// types keys and reads the bytes sent back. The loop works on a copy of `state`, yet both sides
// see each other's changes to the market data and the display settings, so tests steer and observe
// it through their own `state`. HOME points to a directory of the test for as long as the loop
// runs.
class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    // Taken before the loop starts, since the loop changes the terminal mode and this is what
    // expect_restored compares with.
    before = pty.mode();
    // Copies the text, because the setenv below may invalidate the pointer. Without a HOME,
    // saved_home stays empty and TearDown unsets the variable again.
    if (const char* home = std::getenv("HOME")) saved_home = home;
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    // All of this has to be set before the thread starts, as the lambda copies `state` at that
    // point.
    state.max_depth = 20;
    state.protocol = "ws";
    state.remote = "wss://relay/api/ws/l2";
    state.host = "127.0.0.1";
    state.port = 7497;
    // launch::async makes sure of a real thread; a deferred call would not run until get(). tick()
    // is virtual and reaches the derived version, because SetUp runs after construction.
    running = std::async(std::launch::async, [this, shared = state] {
      return run(shared, pty.slave(), pty.slave(), tick());
    });
  }
  // How often the loop looks for changes nobody signalled.
  virtual std::chrono::milliseconds tick() const { return default_frame_interval; }
  void TearDown() override {
    // result() leaves the future invalid once it has taken the action, so this branch is for tests
    // that ended early or never asked. The loop should be gone before HOME changes back and the
    // directory is removed.
    if (running.valid()) {
      pty.type("q");  // a failed test must not leave the loop running
      running.wait_for(5s);
    }
    if (saved_home)
      ::setenv("HOME", saved_home->c_str(), 1);
    else
      ::unsetenv("HOME");
    fs::remove_all(home);
  }

  // Gives up after 5 seconds with an Error, so a loop that hangs fails the test instead of
  // blocking it in get(). Since get() empties the future, call this once per test.
  Result<TuiAction> result() {
    if (running.wait_for(5s) != std::future_status::ready) return Error("the loop did not end");
    return running.get();
  }

  // Expects the bytes read after the loop has ended, as the terminal mode is compared at the
  // moment of the call.
  void expect_restored(const std::string& tail) {
    EXPECT_THAT(tail, HasSubstr("\x1b[?1049l")) << "left the alternate screen";
    EXPECT_TRUE(same_mode(pty.mode(), before)) << "raw mode switched off";
  }

  Pty pty{100, 30};
  termios before{};
  TuiState state = make_state("AAPL", 10, false, false);
  std::future<Result<TuiAction>> running;
  // The process id and the test name keep tests that run side by side out of each other's
  // settings.
  fs::path home =
      fs::temp_directory_path() / ("ladderscope-tui-loop-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::optional<std::string> saved_home;
};

TEST_F(Loop, QQuitsAndGivesTheTerminalBack) {
  // Waiting for the title also collects everything sent before it, which is where the switch to
  // the alternate screen is found.
  EXPECT_THAT(pty.read("AAPL L2 Book", 5s), HasSubstr("\x1b[?1049h"));
  pty.type("q");
  const auto action = result();
  ASSERT_TRUE(action.ok()) << action.error().describe();
  EXPECT_EQ(*action, TuiAction(Quit{}));
  expect_restored(pty.read("\x1b[?1049l", 2s));
}

TEST_F(Loop, TheSymbolPromptLeavesWithTheNewSymbol) {
  pty.read("AAPL L2 Book", 5s);
  pty.type("/");
  EXPECT_THAT(pty.read("Symbol:", 2s), HasSubstr("Change Symbol"));
  // The spaces and lower case go through the prompt's own trimming and raising; "\r" is what Enter
  // sends.
  pty.type(" brk.b \r");
  const auto action = result();
  ASSERT_TRUE(action.ok()) << action.error().describe();
  EXPECT_EQ(*action, TuiAction(SwitchSymbol{"BRK.B"}));
  expect_restored(pty.read("\x1b[?1049l", 2s));
}

TEST_F(Loop, KeysChangeTheSharedDisplayStateAndControlCQuits) {
  pty.read("AAPL L2 Book", 5s);
  // From depth 10 this goes to 11, 12 and back to 11, then switches on the chart and the limits.
  pty.type("++-cl");
  // The loop handles keys on its own thread, so the test polls for up to 2 seconds. Depth 11 also
  // shows up after the first '+', on the way to 12.
  for (int i = 0; i < 100 && load_relaxed(state.depth) != 11; ++i)
    std::this_thread::sleep_for(20ms);
  // 'l' is the last key typed, so waiting for it covers the ones before it.
  for (int i = 0; i < 100 && !load_relaxed(state.show_luld); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(load_relaxed(state.depth), 11u);
  EXPECT_TRUE(load_relaxed(state.show_chart));
  EXPECT_TRUE(load_relaxed(state.show_luld));
  EXPECT_THAT(pty.read("Waiting for trades", 2s), HasSubstr("Price"));
  // The byte of Control-c. In raw mode it arrives as a key instead of raising SIGINT.
  pty.type("\x03");
  const auto action = result();
  ASSERT_TRUE(action.ok());
  EXPECT_EQ(*action, TuiAction(Quit{}));
}

TEST_F(Loop, IdleFramesSendNothingWhileDataAndResizesShowWithoutAKey) {
  pty.read("AAPL L2 Book", 5s);
  EXPECT_EQ(pty.read_for(350ms), "") << "nothing changed: nothing is sent";

  // No signal is raised for this change or the book update: the regular tick has to find them.
  store_relaxed(state.connected, true);
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.book.apply_update(row(Side::Bid, 0, 123.45, 700));
  }
  EXPECT_THAT(pty.read("123.45", 1s), HasSubstr("123.45"));

  pty.resize(120, 40);
  ::kill(::getpid(), SIGWINCH);  // what the terminal sends its foreground process
  EXPECT_THAT(pty.read("AAPL L2 Book", 1s), HasSubstr("\x1b[2J"))
      << "redrawn whole at the new size";
  pty.type("q");
  EXPECT_TRUE(result().ok());
}

TEST_F(Loop, ConfirmingTheSettingsFormSavesAndReloads) {
  pty.read("AAPL L2 Book", 5s);
  pty.type("o");
  EXPECT_THAT(pty.read("IBKR Port", 2s), HasSubstr("7497"));
  // The focus starts on the protocol. Eight backspaces are more than "ws" needs and the surplus
  // does nothing, four tabs lead from field 0 to the port at 4, and four more backspaces make room
  // for 7496.
  pty.type(std::string(8, '\x7f') + "\t\t\t\t" + std::string(4, '\x7f') + "7496\r");
  const auto action = result();
  ASSERT_TRUE(action.ok());
  EXPECT_EQ(*action, TuiAction(ReloadSettings{}));
  // Loaded while HOME still points to the test directory.
  const SavedSettings saved = SavedSettings::load();
  EXPECT_EQ(saved.protocol, std::nullopt) << "the protocol text was erased";
  EXPECT_EQ(saved.remote, "wss://relay/api/ws/l2");
  EXPECT_EQ(saved.port, 7496);
}

// A tick far longer than any wait below: what shows, shows because it was signalled.
class LoopWithLongTick : public Loop {
 protected:
  std::chrono::milliseconds tick() const override { return 60s; }
};

TEST_F(LoopWithLongTick, SignalledRecordsResizesAndKeysShowWithoutWaitingForTheTick) {
  pty.read("AAPL L2 Book", 5s);
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.book.apply_update(row(Side::Bid, 0, 123.45, 700));
  }
  // Raised after the lock is released, so the woken loop can read the book at once.
  state.wake->raise();
  EXPECT_THAT(pty.read("123.45", 5s), HasSubstr("123.45"));

  // Another record after the first frame: the signal was re-armed.
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.book.apply_update(row(Side::Ask, 0, 124.56, 300));
  }
  state.wake->raise();
  EXPECT_THAT(pty.read("124.56", 5s), HasSubstr("124.56"));

  pty.resize(120, 40);
  ::kill(::getpid(), SIGWINCH);  // what the terminal sends its foreground process
  EXPECT_THAT(pty.read("AAPL L2 Book", 5s), HasSubstr("\x1b[2J")) << "redrawn whole at once";

  pty.type("?");  // a key paints at once too
  EXPECT_THAT(pty.read("Keybindings", 5s), HasSubstr("Keybindings"));
  pty.type("qq");  // the first closes the help
  EXPECT_TRUE(result().ok());
}

TEST_F(LoopWithLongTick, AnAlertRingsTheBellAndRulesTypedAtThePromptAreAdded) {
  pty.read("AAPL L2 Book", 5s);
  pty.type("!");
  EXPECT_THAT(pty.read("Rule:", 5s), HasSubstr("Add Alert"));
  pty.type("print>100\r");  // refused: the prompt stays and says why
  EXPECT_THAT(pty.read("unknown alert rule", 5s), HasSubstr("unknown alert rule"));
  // Four backspaces cut the refused "print>100" to "print", and the rest makes it "print>=100".
  pty.type(std::string(4, '\x7f') + ">=100\r");
  std::size_t rules = 0;
  // Sleeps before taking the lock, so the loop can get at the alerts in between; the rounds add up
  // to 5 seconds.
  for (int i = 0; i < 250 && rules == 0; ++i) {
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(state.alerts->mutex);
    rules = state.alerts->value.active_rules().size();
  }
  ASSERT_EQ(rules, 1u) << "print>=100 added for the symbol shown";

  // Also drains what was sent so far, so the count of bells below covers only the output after the
  // firing.
  const std::string before = pty.read_for(300ms);
  EXPECT_EQ(before.find('\a'), std::string::npos) << "no bell before a firing";
  {  // what the trade forwarder does with a print
    std::lock_guard lock(state.alerts->mutex);
    // A size of 500 reaches the limit of 100 and fires the rule.
    state.alerts->value.on_trade(123.45, 500);
  }
  state.wake->raise();
  const std::string bytes = pty.read("AAPL print>=100 at 500", 5s);
  EXPECT_THAT(bytes, HasSubstr("\a"));
  EXPECT_THAT(bytes, HasSubstr(" ALERT "));
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\a'), 1);
  pty.type("q");
  EXPECT_TRUE(result().ok());
}

TEST_F(Loop, AnUnchangedStateIsNotReadAgain) {
  pty.read("AAPL L2 Book", 5s);
  // Held without counting as a change: a frame would wait for it, a skipped one does not.
  ReadLock holding(state.market->mutex);
  std::this_thread::sleep_for(350ms);                             // several ticks
  store_relaxed(state.show_luld, load_relaxed(state.show_luld));  // same value: no change
  state.wake->raise();                                            // a signal with nothing new
  pty.type("q");
  // `holding` goes out of scope at the end of the test, before TearDown, so even a loop stuck on
  // the mutex can then go on and end.
  EXPECT_EQ(running.wait_for(5s), std::future_status::ready)
      << "a tick or the signal read the state although nothing had changed";
}

// While replaying, space and the angle brackets steer the replay, the title says so, and a
// symbol the recording does not have is refused in the title instead of leaving.
class LoopReplaying : public Loop {
 protected:
  // The replay goes into `state` before Loop::SetUp, which copies the state and starts the loop.
  void SetUp() override {
    replay->symbols = {"AAPL", "MSFT"};
    state.replay = replay;
    Loop::SetUp();
  }
  std::shared_ptr<ReplayControl> replay = std::make_shared<ReplayControl>();
};

TEST_F(LoopReplaying, KeysSteerTheReplayAndAnUnrecordedSymbolStays) {
  pty.read("AAPL L2 Book | REPLAY 1x", 5s);
  pty.type(" ");
  EXPECT_THAT(pty.read("PAUSED", 2s), HasSubstr("PAUSED"));
  // Space resumes, and two '>' take the speed from 1x to 4x. Polling for the speed, set by the
  // last key, means the pause has been handled by then.
  pty.type(" >>");
  for (int i = 0; i < 100 && replay->speed.load() != 4.0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(replay->paused.load());
  EXPECT_EQ(replay->speed.load(), 4.0);
  pty.type("/zzz\r");
  EXPECT_THAT(pty.read("No recording of ZZZ", 2s), HasSubstr("No recording of ZZZ"));
  // A future not yet ready shows the loop is still running after the refusal.
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
  pty.type("/msft\r");
  const auto action = result();
  ASSERT_TRUE(action.ok()) << action.error().describe();
  EXPECT_EQ(*action, TuiAction(SwitchSymbol{"MSFT"}));
}

TEST_F(LoopReplaying, AReplayGoingOnToALaterSessionLeavesThisOne) {
  pty.read("AAPL L2 Book | REPLAY 1x", 5s);
  // Set here in place of the replay itself; the signal then makes the loop look at it.
  replay->goes_on = true;
  state.wake->raise();
  const auto action = result();
  ASSERT_TRUE(action.ok()) << action.error().describe();
  // The action names the symbol already shown: the session is left in order to be entered again.
  EXPECT_EQ(*action, TuiAction(SwitchSymbol{"AAPL"}));
  EXPECT_FALSE(replay->goes_on.load()) << "taken, so the next session does not leave at once";
}

// A theme with a depth of its own (a file naming one while NO_COLOR is set) sends its 24-bit
// colours at that depth whatever the environment says.
class LoopThemed : public Loop {
 protected:
  void SetUp() override {
    auto theme = resolve_theme(prefs::ThemeEntries{"light", 1, {{"title", "#ff8700", 2}}},
                               ColorEnvironment{"truecolor", "xterm", "1"});
    ASSERT_TRUE(theme.ok()) << theme.error().describe();
    state.theme = *theme;
    Loop::SetUp();
  }
};

TEST_F(LoopThemed, TheThemesDepthReachesTheTerminal) {
  EXPECT_THAT(pty.read("AAPL L2 Book", 5s), HasSubstr("38;2;255;135;0m AAPL L2 Book"));
  pty.type("q");
  EXPECT_TRUE(result().ok());
}

// With the mouse on and keys of the user's own: the keys follow the bindings, a click puts the
// cursor on a level, and the mouse goes off with the terminal.
class LoopWithMouseAndOwnKeys : public Loop {
 protected:
  void SetUp() override {
    state.mouse = true;
    state.keys = *resolve_bindings({{"quit", {"x"}, 1}});
    {
      std::lock_guard lock(state.market->mutex);
      for (int i = 0; i < 3; ++i) {
        state.market->value.book.apply_update(row(Side::Bid, i, 10.00 - 0.01 * i, 100));
        state.market->value.book.apply_update(row(Side::Ask, i, 10.01 + 0.01 * i, 100));
      }
    }
    Loop::SetUp();
  }
  void TearDown() override {
    if (running.valid()) pty.type("x");
    Loop::TearDown();
  }
};

TEST_F(LoopWithMouseAndOwnKeys, ClicksMoveTheCursorAndTheKeysAreTheBindings) {
  const std::string first = pty.read("AAPL L2 Book", 5s);
  EXPECT_THAT(first, HasSubstr(std::string(term::kMouseOnBytes)));
  pty.type("q?");  // q is no longer quit: the help opens after it
  EXPECT_THAT(pty.read("Keybindings", 5s), HasSubstr("Quit"));
  pty.type("\x1b[<0;40;8M");  // a click leaves the help as it is; a key closes it
  pty.type("z");
  pty.type("\x1b[<0;40;8M");  // the second ask's row, at column 40 (from 1)
  EXPECT_THAT(pty.read("Ask #2", 5s), HasSubstr("Ask #2 10.02"));
  pty.type("x");
  const auto action = result();
  ASSERT_TRUE(action.ok()) << action.error().describe();
  EXPECT_EQ(*action, TuiAction(Quit{}));
  const std::string last = pty.read("\x1b[?1049l", 2s);
  EXPECT_THAT(last, HasSubstr(std::string(term::kMouseOffBytes) + "\x1b[0m"));
  expect_restored(last);
}

}  // namespace
}  // namespace ladderscope::tui
