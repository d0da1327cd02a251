#pragma once

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "term/buffer.hpp"
#include "term/byte_sink.hpp"
#include "term/input.hpp"
#include "term/key.hpp"
#include "term/rect.hpp"
#include "term/renderer.hpp"

namespace ladderscope::term {

// Notes that the terminal was resized, for Terminal::size_since_resize(); safe in a signal
// handler (one atomic increment).
void note_resize() noexcept;

// The full-screen terminal: the only part of the layer that changes the terminal's state.
// open() puts it in raw mode on the alternate screen with the cursor hidden; restore() or
// the destructor undo that, as does the process-wide safety net (restore_guard.hpp) when
// the process exits or dies of a signal first. One Terminal at a time.
//
//   auto terminal = Terminal::open();
//   if (!terminal) return terminal.error();
//   while (...) {
//     if (auto s = (*terminal)->draw([&](Buffer& frame) { ... }); !s) return s.error();
//     auto key = (*terminal)->input().next(std::chrono::milliseconds(100));
//     ...
//   }
//   if (auto s = (*terminal)->restore(); !s) return s.error();
class Terminal {
 public:
  // Raw mode on `in_fd` (a terminal), then the alternate screen, hidden cursor and a clear
  // screen on `out_fd`. Fails, leaving the terminal as it was, when `in_fd` is not a
  // terminal, its attributes cannot be set, the output cannot be written, or another
  // Terminal is open.
  static Result<std::unique_ptr<Terminal>> open(int in_fd = STDIN_FILENO,
                                                int out_fd = STDOUT_FILENO);

  // Restores if restore() was not called; errors are dropped here.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Draws one frame: `paint` fills a blank buffer of the terminal's current size (asked of
  // the kernel on every frame, so a resize shows at the next frame, redrawn whole), then the
  // changed cells are sent in one write.
  Status draw(const std::function<void(Buffer&)>& paint);

  // Rings the terminal's bell (one BEL byte), between frames.
  Status bell();

  // Keys typed on `in_fd`.
  Input& input() { return input_; }

  // The terminal's size now, as an area at (0, 0).
  Result<Rect> size() const;
  // The same, asked of the kernel only after a resize was noted (and the first time): what a
  // look with nothing to do reads, without a system call.
  Result<Rect> size_since_resize();

  // What the environment lets colours be sent as.
  ColorDepth color_depth() const { return renderer_.color_depth(); }
  // Another depth from the next frame on, which is then sent whole: when the user's
  // preferences set the environment's rule aside.
  void set_color_depth(ColorDepth depth) { renderer_.set_color_depth(depth); }

  // Bytes written for the last frame drawn (0 when nothing had changed).
  std::size_t last_frame_bytes() const { return renderer_.last_frame_bytes(); }

  // Shows the cursor, leaves the alternate screen and restores the attributes saved by
  // open(). Later calls do nothing.
  Status restore();

  // Turns mouse reporting on (buttons and wheel, in SGR form) and has input() decode it;
  // every way the terminal is given back (restore, suspend, the safety net) turns it off
  // first, and a resume turns it on again.
  Status enable_mouse();

  // Whether a SIGTSTP arrived since the last call (it ends a wait for input early).
  bool stop_requested();

  // Gives the terminal back to the shell and stops the process as a terminal's suspend key
  // would; once continued (SIGCONT), takes the terminal again (raw mode, alternate screen,
  // hidden cursor) and repaints the next frame whole. Run in the background, the process is
  // stopped again by the kernel until it is in the foreground.
  Status suspend();

 private:
  Terminal(int in_fd, int out_fd, const termios& saved);
  // What gives the terminal back: mouse reporting off when on, then the restore bytes.
  std::string leaving_bytes() const;

  int in_fd_;
  int out_fd_;
  termios saved_;
  bool restored_ = false;
  bool mouse_ = false;
  FdSink sink_;
  Renderer renderer_;
  Input input_;
  Buffer frame_;
  std::optional<Rect> known_size_;
  std::uint64_t known_resizes_ = 0;
};

}  // namespace ladderscope::term
