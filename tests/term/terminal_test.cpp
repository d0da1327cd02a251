/*
 * Checks the terminal's whole life on a pseudo-terminal: opening, drawing, reading keys,
 * suspending and giving the screen back. The test holds one end and passes the slave end to
 * Terminal::open, so bytes written by the terminal can be read back and keys can be typed in. The
 * fixture records the line mode before opening, and the restore tests compare against that record
 * as well as the last bytes written. Endings that would kill the test runner happen in a forked
 * child, which draws "ready" so that the parent knows the terminal is set up before it acts.
 */
#include "term/terminal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/pty.hpp"
#include "term/restore_guard.hpp"

namespace ladderscope::term {
namespace {

using namespace std::chrono_literals;
using ladderscope::testing::Pty;
using ladderscope::testing::same_mode;

// Switches to the alternate screen, then hides the cursor.
const std::string kEnter = "\x1b[?1049h\x1b[?25l";

// The size test must come first: with a longer tail the unsigned subtraction would wrap and
// compare would throw std::out_of_range.
bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Terminal, OpenFailsOnSomethingThatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto terminal = Terminal::open(fds[0], fds[1]);
  EXPECT_FALSE(terminal.ok());
  ::close(fds[0]);
  ::close(fds[1]);
}

// The 20 by 5 size is what the drawing test expects to see, and the mode is captured before any
// terminal is opened, since opening changes it.
class TerminalOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    before = pty.mode();
  }
  Pty pty{20, 5};
  termios before{};
};

TEST_F(TerminalOnPty, OpenEntersRawAlternateScreenAndRestoreUndoesItExactly) {
  auto terminal = Terminal::open(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.ok()) << terminal.error().describe();
  const termios raw = pty.mode();
  // The mask is zero only if line buffering, echo and signal keys are all off, so one flag left on
  // fails this.
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  // Position 0 means that nothing may be written ahead of the entry sequence.
  EXPECT_EQ(pty.read(kEnter).find(kEnter), 0u);

  EXPECT_FALSE(Terminal::open(pty.slave(), pty.slave()).ok()) << "one terminal at a time";

  ASSERT_TRUE((*terminal)->restore().ok());
  EXPECT_TRUE(ends_with(pty.read_ready(), kRestoreBytes));
  EXPECT_TRUE(same_mode(pty.mode(), before));
  EXPECT_TRUE((*terminal)->restore().ok());
  EXPECT_EQ(pty.read_ready(), "") << "a second restore writes nothing";

  // This destroys the Terminal held inside the result, while the restore calls above act on the
  // Terminal and leave it alive.
  terminal->reset();
  auto again = Terminal::open(pty.slave(), pty.slave());
  EXPECT_TRUE(again.ok()) << "restoring released the terminal";
}

TEST_F(TerminalOnPty, DrawsAtTheKernelsSizeAndRedrawsWholeAfterAResize) {
  auto terminal = Terminal::open(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.ok());
  Rect seen;
  const auto paint = [&seen](Buffer& frame) {
    seen = frame.area();
    frame.set_string(0, 0, "ready", {});
  };
  ASSERT_TRUE((*terminal)->draw(paint).ok());
  EXPECT_EQ(seen, (Rect{0, 0, 20, 5}));
  EXPECT_NE(pty.read("ready").find("ready"), std::string::npos);

  ASSERT_TRUE((*terminal)->draw(paint).ok());
  // The same picture was painted twice at the same size, so the second draw must send nothing.
  EXPECT_EQ((*terminal)->last_frame_bytes(), 0u);

  pty.resize(30, 6);
  ASSERT_TRUE((*terminal)->draw(paint).ok());
  EXPECT_EQ(seen, (Rect{0, 0, 30, 6}));
  // The text is the same as before, so only the new size can cause this erase of the whole
  // display.
  EXPECT_NE(pty.read("ready").find("\x1b[2J"), std::string::npos);
}

TEST_F(TerminalOnPty, KeysTypedArriveRaw) {
  auto terminal = Terminal::open(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.ok());
  // Byte 3 is Ctrl-C, and there is no newline: with line buffering and signal keys on, it would
  // raise SIGINT and the q would wait for Enter.
  pty.type("\x03q");
  auto first = (*terminal)->input().next(1000ms);
  auto second = (*terminal)->input().next(1000ms);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, KeyEvent::character('c', Mod::Control)) << "no SIGINT in raw mode";
  EXPECT_EQ(*second, KeyEvent::character('q'));
}

TEST_F(TerminalOnPty, MouseReportsAreTurnedOnDecodedAndTurnedOffBeforeTheRestore) {
  auto terminal = Terminal::open(pty.slave(), pty.slave());
  ASSERT_TRUE(terminal.ok());
  (void)pty.read(kEnter);
  ASSERT_TRUE((*terminal)->enable_mouse().ok());
  EXPECT_NE(pty.read(kMouseOnBytes).find(kMouseOnBytes), std::string::npos);
  // An SGR mouse report: button 65 is wheel down, and its column 4, row 2 count from 1, so the
  // event below holds 3 and 1.
  pty.type("\x1b[<65;4;2Mq");
  auto wheel = (*terminal)->input().next(1000ms);
  ASSERT_TRUE(wheel.ok() && *wheel);
  EXPECT_EQ(**wheel, KeyEvent::mouse(Key::WheelDown, 3, 1));
  ASSERT_TRUE((*terminal)->restore().ok());
  EXPECT_TRUE(
      ends_with(pty.read_ready(), std::string(kMouseOffBytes) + std::string(kRestoreBytes)));
  EXPECT_TRUE(same_mode(pty.mode(), before));

  // The next terminal starts without the mouse, and gives the terminal back without it too.
  terminal->reset();
  auto plain = Terminal::open(pty.slave(), pty.slave());
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE((*plain)->restore().ok());
  const std::string after = pty.read_ready();
  EXPECT_EQ(after.find(kMouseOffBytes), std::string::npos) << after;
}

// An ending signal with the mouse on turns it off before the rest of the restore.
TEST_F(TerminalOnPty, TheSafetyNetTurnsTheMouseOff) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto terminal = Terminal::open(pty.slave(), pty.slave());
    if (!terminal || !(*terminal)->enable_mouse()) ::_exit(100);
    (void)(*terminal)->draw([](Buffer& frame) { frame.set_string(0, 0, "ready", {}); });
    while (true) ::pause();
  }
  // Waiting for the drawn text keeps the signal from arriving before the child has opened its
  // terminal and turned the mouse on.
  const std::string shown = pty.read("ready");
  EXPECT_NE(shown.find(kMouseOnBytes), std::string::npos);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  const std::string after = pty.read_ready();
  EXPECT_TRUE(ends_with(shown + after, std::string(kMouseOffBytes) + std::string(kRestoreBytes)))
      << "last bytes: " << after;
  EXPECT_TRUE(same_mode(pty.mode(), before));
}

// A suspend gives the terminal back without the mouse and takes both again once continued.
TEST_F(TerminalOnPty, SuspendTurnsTheMouseOffAndTheResumeOnAgain) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);  // the stop is the child's alone
    auto terminal = Terminal::open(pty.slave(), pty.slave());
    if (!terminal || !(*terminal)->enable_mouse()) ::_exit(100);
    (void)(*terminal)->draw([](Buffer& frame) { frame.set_string(0, 0, "ready", {}); });
    // The child stops inside this call and goes on to the next draw only after the parent's
    // SIGCONT.
    if (!(*terminal)->suspend()) ::_exit(101);
    (void)(*terminal)->draw([](Buffer& frame) { frame.set_string(0, 0, "again", {}); });
    ::_exit((*terminal)->restore() ? 0 : 102);
  }
  const std::string leaving = std::string(kMouseOffBytes) + std::string(kRestoreBytes);
  std::string before_stop = pty.read("ready");
  int status = 0;
  // Without WUNTRACED, waitpid would not report a stopped child and would block here, as the child
  // ends only after being continued.
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  before_stop += pty.read_ready();
  EXPECT_TRUE(ends_with(before_stop, leaving)) << before_stop;
  ::kill(pid, SIGCONT);
  // "ready" and "again" share their third letter, so a draw that sent only changed cells could
  // leave it out; finding the word in one piece relies on a full repaint.
  std::string resumed = pty.read("again");
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  resumed += pty.read_ready();
  // If the mouse sequence is missing, find gives npos, which is less than nothing, so that fails
  // too.
  EXPECT_LT(resumed.find(std::string(kMouseOnBytes)), resumed.find("again")) << resumed;
  EXPECT_TRUE(ends_with(resumed, leaving)) << resumed;
}

// Each way a process can end while the terminal is open, run in a child process.
enum class Ending { Signal, Abort, Exit, Destructor };

struct WayOut {
  const char* name;
  Ending ending;
  int signo;  // sent by the parent for Signal; expected for Abort
};

class RestoredOnEveryWayOut : public TerminalOnPty, public ::testing::WithParamInterface<WayOut> {};

TEST_P(RestoredOnEveryWayOut, ModeScreenAndCursorComeBack) {
  const WayOut way = GetParam();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A zero core limit keeps the crashing cases from leaving core files behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    auto terminal = Terminal::open(pty.slave(), pty.slave());
    if (!terminal) ::_exit(100);
    (void)(*terminal)->draw([](Buffer& frame) { frame.set_string(0, 0, "ready", {}); });
    // No case falls through: each one loops forever or ends the process.
    switch (way.ending) {
      case Ending::Signal:
        while (true) ::pause();
      case Ending::Abort:
        std::abort();
      case Ending::Exit:
        // std::exit runs exit handlers but does not destroy locals, so the restore cannot come
        // from this Terminal's destructor.
        std::exit(3);
      case Ending::Destructor:
        // The _exit that follows skips exit handlers, which leaves the destructor as the one to
        // restore.
        terminal->reset();
        ::_exit(4);
    }
  }
  const std::string shown = pty.read("ready");
  EXPECT_NE(shown.find("ready"), std::string::npos);
  // The other endings come from the child itself, perhaps before the parent has finished reading.
  if (way.ending == Ending::Signal) ::kill(pid, way.signo);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  switch (way.ending) {
    case Ending::Signal:
    case Ending::Abort:
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      // A handler that restored the terminal and then exited normally would fail here: the parent
      // must still see death by that signal.
      EXPECT_EQ(WTERMSIG(status), way.signo) << "ends as the signal would have ended it";
      break;
    case Ending::Exit:
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
      break;
    case Ending::Destructor:
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
      break;
  }
  const std::string after = pty.read_ready();
  // Both reads are joined because a child that ends by itself may have its restore bytes already
  // caught in the first one.
  EXPECT_TRUE(ends_with(shown + after, kRestoreBytes)) << "last bytes: " << after;
  EXPECT_TRUE(same_mode(pty.mode(), before));
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Terminal, RestoredOnEveryWayOut,
                         ::testing::Values(WayOut{"sigterm", Ending::Signal, SIGTERM},
                                           WayOut{"sighup", Ending::Signal, SIGHUP},
                                           WayOut{"sigint", Ending::Signal, SIGINT},
                                           WayOut{"sigsegv", Ending::Signal, SIGSEGV},
                                           WayOut{"sigbus", Ending::Signal, SIGBUS},
                                           WayOut{"sigfpe", Ending::Signal, SIGFPE},
                                           WayOut{"abort", Ending::Abort, SIGABRT},
                                           WayOut{"std_exit", Ending::Exit, 0},
                                           WayOut{"destructor", Ending::Destructor, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ladderscope::term
