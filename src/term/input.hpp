#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "error.hpp"
#include "term/key.hpp"
#include "term/key_decoder.hpp"

namespace ladderscope::term {

// Key input from a file descriptor (standard input by default): waits with poll(), reads
// what is available and decodes it. Works on any readable descriptor, so tests use a pipe.
class Input {
 public:
  explicit Input(int fd, KeyDecoder::Clock::duration esc_timeout = KeyDecoder::kDefaultEscTimeout)
      : fd_(fd), decoder_(esc_timeout) {}

  // The next key, waiting at most `timeout` for one. Returns nothing when the time passed,
  // when only bytes that are not keys arrived (mouse reports unless asked for, focus, paste:
  // the caller redraws and asks again), or when a signal interrupted the wait (e.g. a
  // resize). Keys decoded from one read are queued and returned by the following calls
  // without waiting. A lone ESC is returned once its short timeout has passed. Fails when
  // reading fails or the input has reached its end.
  Result<std::optional<KeyEvent>> next(KeyDecoder::Clock::duration timeout);
  // The same, also returning nothing as soon as `wake_fd` is readable (-1: none). The caller
  // drains `wake_fd`; until then every call returns at once.
  Result<std::optional<KeyEvent>> next(KeyDecoder::Clock::duration timeout, int wake_fd);

  void name_arrows(bool on) { decoder_.name_arrows(on); }
  // Mouse reports come as events (KeyEvent::is_mouse) once asked for.
  void report_mouse(bool on) { decoder_.report_mouse(on); }

 private:
  int fd_;
  KeyDecoder decoder_;
  std::deque<KeyEvent> queue_;
};

}  // namespace ladderscope::term
