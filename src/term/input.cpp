#include "term/input.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace ladderscope::term {
namespace {

using Clock = KeyDecoder::Clock;

// The time from `now` until `when` for ppoll(), to the nanosecond: a frame due in 16.7 ms is
// not put off to the next whole millisecond.
timespec time_until(Clock::time_point when, Clock::time_point now) {
  const auto left =
      std::clamp<Clock::duration>(when - now, Clock::duration::zero(), std::chrono::hours(1));
  const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
}

}  // namespace

Result<std::optional<KeyEvent>> Input::next(Clock::duration timeout) {
  return next(timeout, -1);
}

Result<std::optional<KeyEvent>> Input::next(Clock::duration timeout, int wake_fd) {
  const auto pop = [this]() -> std::optional<KeyEvent> {
    if (queue_.empty()) return std::nullopt;
    const KeyEvent event = queue_.front();
    queue_.pop_front();
    return event;
  };
  const auto until = Clock::now() + timeout;
  while (true) {
    auto now = Clock::now();
    for (const auto& event : decoder_.expire(now)) queue_.push_back(event);
    if (auto event = pop()) return event;
    if (now >= until) return std::optional<KeyEvent>();

    const auto wake = std::min(until, decoder_.deadline().value_or(until));
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};  // a negative fd is skipped
    const timespec wait = time_until(wake, now);
    const int ready = ::ppoll(fds, 2, &wait, nullptr);
    if (ready < 0) {
      if (errno == EINTR) return std::optional<KeyEvent>();
      return Error("cannot wait for input", Error(std::strerror(errno)));
    }
    if (ready == 0) continue;
    if (fds[0].revents == 0) return std::optional<KeyEvent>();  // woken

    char bytes[1024];
    const ssize_t got = ::read(fd_, bytes, sizeof bytes);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error("cannot read input", Error(std::strerror(errno)));
    }
    if (got == 0) return Error("input closed");
    now = Clock::now();
    for (const auto& event : decoder_.feed({bytes, static_cast<std::size_t>(got)}, now))
      queue_.push_back(event);
    if (auto event = pop()) return event;
    // Only part of a sequence: wait for the rest. Only dropped input: report it as nothing.
    if (!decoder_.deadline()) return std::optional<KeyEvent>();
  }
}

}  // namespace ladderscope::term
