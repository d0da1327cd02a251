/*
 * Two limiters that count what they refuse: RateGate hands its count to the next event admitted,
 * LineBudget to take_dropped. Only LineBudget locks.
 */
#include "alerts/rate_limit.hpp"

namespace ladderscope {

bool RateGate::admit(AlertClock::time_point now) {
  // A refused event leaves last_ alone, so a steady flood still gets one event through per
  // interval.
  if (last_ && now - *last_ < interval_) {
    ++held_back_;
    return false;
  }
  last_ = now;
  passed_held_back_ = held_back_;
  held_back_ = 0;
  return true;
}

bool LineBudget::admit(AlertClock::time_point now) {
  std::lock_guard lock(mutex_);
  // The window starts at a line, not on a clock second.
  if (!window_ || now - *window_ >= std::chrono::seconds(1)) {
    window_ = now;
    used_ = 0;
  }
  if (used_ >= per_second_) {
    ++dropped_;
    return false;
  }
  ++used_;
  return true;
}

std::uint64_t LineBudget::take_dropped() {
  std::lock_guard lock(mutex_);
  const std::uint64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

std::string grouped(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace ladderscope
