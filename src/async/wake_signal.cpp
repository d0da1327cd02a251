#include "async/wake_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ladderscope::async {

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeSignal::raise() {
  if (fd_ < 0 || raised_.exchange(true)) return;
  const std::uint64_t one = 1;
  // Only EAGAIN can fail here (counter full), and then the descriptor is readable anyway.
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void WakeSignal::lower() {
  if (fd_ < 0 || !raised_.load()) return;  // nothing written since the last lower()
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(fd_, &count, sizeof count);
  raised_.store(false);
}

}  // namespace ladderscope::async
