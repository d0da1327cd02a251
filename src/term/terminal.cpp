/*
 * Switches a terminal between the shell's state and a full-screen raw one, and sends frames to it
 * in between. Opening arms the restore guard, sets raw mode, then writes the entering bytes;
 * restoring goes the opposite way and disarms last. Frames, the bell and mode changes after
 * opening write under the shared output mutex, so their bytes do not interleave. Suspending is a
 * restore and a re-entry around the process stop, with the guard left armed throughout.
 */
#include "term/terminal.hpp"

#include <atomic>

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "term/restore_guard.hpp"

namespace ladderscope::term {
namespace {

// The alternate screen is entered first, so the clear and cursor home that follow act on it and
// leave the shell's screen intact.
constexpr std::string_view kEnterBytes = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J\x1b[H";

Error system_error(const char* what) {
  return Error(what, Error(std::strerror(errno)));
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::open(int in_fd, int out_fd) {
  termios saved{};
  if (::tcgetattr(in_fd, &saved) != 0) return system_error("cannot read the terminal mode");
  // Armed before anything changes, so that a signal from here on restores.
  if (!arm_restore(in_fd, out_fd, saved)) return Error("the terminal is already in use");

  termios raw = saved;
  ::cfmakeraw(&raw);
  // A read blocks until at least one byte is there, with no timer of its own.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd, TCSAFLUSH, &raw) != 0) {
    Error error = system_error("cannot switch the terminal to raw mode");
    disarm_restore();
    return error;
  }
  std::unique_ptr<Terminal> terminal(new Terminal(in_fd, out_fd, saved));
  // The object already exists here, so restore() can undo raw mode and disarm the guard; the
  // destructor's second call then returns at once.
  if (Status entered = terminal->sink_.write(kEnterBytes); !entered) {
    (void)terminal->restore();
    return Error("cannot enter the alternate screen", entered.error());
  }
  return terminal;
}

Terminal::Terminal(int in_fd, int out_fd, const termios& saved)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      saved_(saved),
      sink_(out_fd),
      renderer_(sink_),
      input_(in_fd) {
  renderer_.set_color_depth(color_depth_from_environment());
}

Terminal::~Terminal() {
  (void)restore();
}

namespace {

// Relaxed order is enough: the counter publishes no other data, and readers only compare it with
// the value they last saw.
std::atomic<std::uint64_t> resizes_noted{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace

void note_resize() noexcept {
  resizes_noted.fetch_add(1, std::memory_order_relaxed);
}

Result<Rect> Terminal::size_since_resize() {
  // Loaded before the size is asked: a resize noted in between leaves the stored count behind, say
  // 4 against 5, so the next call asks again. A failed query stores nothing and is also retried.
  const std::uint64_t noted = resizes_noted.load(std::memory_order_relaxed);
  if (!known_size_ || noted != known_resizes_) {
    auto now = size();
    if (!now) return now.error();
    known_size_ = *now;
    known_resizes_ = noted;
  }
  return *known_size_;
}

Result<Rect> Terminal::size() const {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_fd_, TIOCGWINSZ, &ws) != 0)
    return system_error("cannot read the terminal size");
  return Rect{0, 0, ws.ws_col, ws.ws_row};
}

// The mutex is held while `paint` runs and is not recursive, so `paint` must not call draw(),
// bell() or other methods that take it.
Status Terminal::draw(const std::function<void(Buffer&)>& paint) {
  if (restored_) return Error("the terminal was already released");
  std::lock_guard output(terminal_output_mutex());
  auto area = size();
  if (!area) return area.error();
  if (frame_.width() != area->width || frame_.height() != area->height)
    frame_.resize(area->width, area->height);
  else
    frame_.reset();
  paint(frame_);
  return renderer_.present(frame_);
}

Status Terminal::bell() {
  std::lock_guard output(terminal_output_mutex());
  return sink_.write("\a");
}

bool Terminal::stop_requested() {
  return take_stop_request();
}

Status Terminal::enable_mouse() {
  if (restored_) return Error("the terminal was already released");
  std::lock_guard output(terminal_output_mutex());
  // Noted first: an ending signal from here on turns it off again.
  restore_mouse(true);
  mouse_ = true;
  input_.report_mouse(true);
  return sink_.write(kMouseOnBytes);
}

std::string Terminal::leaving_bytes() const {
  std::string bytes;
  if (mouse_) bytes += kMouseOffBytes;
  bytes += kRestoreBytes;
  return bytes;
}

Status Terminal::suspend() {
  if (restored_) return Error("the terminal was already released");
  {
    std::lock_guard output(terminal_output_mutex());
    (void)sink_.write(leaving_bytes());
    // Only the guard's flag is cleared; `mouse_` stays set, so the resume below knows to turn
    // reporting on again.
    restore_mouse(false);
    ::tcsetattr(in_fd_, TCSADRAIN, &saved_);
  }
  stop_process();
  std::lock_guard output(terminal_output_mutex());
  termios raw = saved_;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd_, TCSAFLUSH, &raw) != 0)
    return system_error("cannot switch the terminal to raw mode");
  // Entering clears the screen, so a difference from the last frame would leave unchanged cells
  // blank.
  renderer_.invalidate();
  if (Status entered = sink_.write(kEnterBytes); !entered)
    return Error("cannot enter the alternate screen", entered.error());
  if (mouse_) {
    restore_mouse(true);
    if (Status on = sink_.write(kMouseOnBytes); !on)
      return Error("cannot turn the mouse on again", on.error());
  }
  return {};
}

Status Terminal::restore() {
  if (restored_) return {};
  restored_ = true;
  std::lock_guard output(terminal_output_mutex());
  Status shown = sink_.write(leaving_bytes());
  const bool mode_restored = ::tcsetattr(in_fd_, TCSADRAIN, &saved_) == 0;
  // Built before disarming, whose system calls could overwrite errno.
  Error mode_error = mode_restored ? Error("") : system_error("cannot restore the terminal mode");
  // Only now: a signal arriving halfway through the steps above restores again, harmlessly.
  disarm_restore();
  if (!mode_restored) return mode_error;
  if (!shown) return Error("cannot leave the alternate screen", shown.error());
  return {};
}

}  // namespace ladderscope::term
