#pragma once

#include <termios.h>

#include <string_view>

namespace ladderscope::term {

// What puts the terminal back as the shell expects it: default attributes, cursor shown,
// main screen. The cursor is shown on both screens, since some terminals (tmux among them)
// keep its visibility per screen.
inline constexpr std::string_view kRestoreBytes = "\x1b[0m\x1b[?25h\x1b[?1049l\x1b[?25h";

// The process-wide safety net behind Terminal: while armed, the terminal is restored (the
// restore bytes written to `out_fd`, the saved attributes set on `in_fd`) when the process
// ends through std::exit or a return from main, on SIGTERM, SIGHUP, SIGINT and SIGQUIT, and
// on the fatal signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL. After restoring, the
// signal is raised again with its default action, so the process ends as it would have
// (status and core dump included). Signals the process ignored when arming stay ignored.
// The handlers use only write(), tcsetattr(), sigaction() and raise(). One terminal at a
// time: arming fails while already armed.
bool arm_restore(int in_fd, int out_fd, const termios& saved);

// Stops the safety net (after the owner restored the terminal itself) and puts back the
// signal dispositions that arming replaced.
void disarm_restore();

}  // namespace ladderscope::term
