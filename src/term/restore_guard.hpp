#pragma once

#include <termios.h>

#include <chrono>
#include <mutex>
#include <string_view>

namespace ladderscope::term {

// What puts the terminal back as the shell expects it: default attributes, cursor shown,
// main screen. The cursor is shown on both screens, since some terminals (tmux among them)
// keep its visibility per screen.
inline constexpr std::string_view kRestoreBytes = "\x1b[0m\x1b[?25h\x1b[?1049l\x1b[?25h";
// Mouse reporting (buttons and wheel, SGR form) on and off; off goes before the restore bytes
// whenever it was turned on.
inline constexpr std::string_view kMouseOnBytes = "\x1b[?1000h\x1b[?1006h";
inline constexpr std::string_view kMouseOffBytes = "\x1b[?1006l\x1b[?1000l";

// The process-wide safety net behind Terminal: while armed, the terminal is restored (the
// restore bytes written to `out_fd`, the saved attributes set on `in_fd`) when the process
// ends through std::exit or a return from main, on SIGQUIT, on the fatal signals SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE and SIGILL, and on SIGTERM, SIGHUP and SIGINT unless the program
// handles those itself (it then calls restore_before_ending()). After restoring, the signal
// is raised again with its default action, so the process ends as it would have (status and
// core dump included). Signals the process ignored when arming stay ignored. The handlers
// use only write(), tcsetattr(), sigaction() and raise(). One terminal at a time: arming
// fails while already armed.
//
// While armed, SIGTSTP (from outside, or as the program's own answer to Control-z) does not
// stop the process at once: it is noted for the owner's thread (the one that armed), whose
// wait for input it interrupts, and the owner suspends through Terminal::suspend(), so that
// the terminal is given back first and taken again on SIGCONT.
bool arm_restore(int in_fd, int out_fd, const termios& saved);

// Stops the safety net (after the owner restored the terminal itself) and puts back the
// signal dispositions that arming replaced.
void disarm_restore();

// Whether restoring also turns mouse reporting off: set by the owner once it turned it on;
// arming and disarming clear it.
void restore_mouse(bool on);

// Taken around every write to the terminal, so that restoring from another thread never lands
// in the middle of a frame.
std::timed_mutex& terminal_output_mutex();

// For a thread that ends the process on a signal: waits a little for a frame being written,
// restores the terminal if armed, and keeps every later frame out (the output lock stays
// taken).
void restore_before_ending(std::chrono::milliseconds wait_for_frame = std::chrono::seconds(1));

// Whether SIGTSTP arrived since the last call.
bool take_stop_request();

// Stops the process (its whole process group, as the terminal would) with SIGTSTP's default
// action; returns once continued. Does nothing when SIGTSTP was ignored at arming.
void stop_process();

}  // namespace ladderscope::term
