// SIGTERM, SIGHUP and SIGINT end the program as they would by default (the shell sees 143, 129
// or 130), but only after the recording is finished and the terminal given back: neither can
// be done inside a signal handler, so the handler only hands the signal to a thread of its own,
// which does both and then raises the signal again with its default action.
#pragma once

#include <functional>

namespace ladderscope {

// Installs the handlers and starts the thread; once, early in main. Also ignores SIGPIPE: a
// write to a closed pipe or socket is an error where it happens, never the end of the program.
void handle_ending_signals();

// What to finish before ending on a signal (replacing what was set before); it runs on the
// signal thread.
void on_ending_signal(std::function<void()> finish);

}  // namespace ladderscope
