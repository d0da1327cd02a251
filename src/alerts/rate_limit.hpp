// Limits that keep a flood of firings from flooding the screen, the log and the process table:
// plain counting over times handed in, so that tests drive the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ladderscope {

using AlertClock = std::chrono::steady_clock;

// At most one event per `interval`; those in between are held back and counted.
class RateGate {
 public:
  RateGate() : RateGate(std::chrono::seconds(1)) {}
  explicit RateGate(AlertClock::duration interval) : interval_(interval) {}

  // Whether an event at `now` goes through. When it does, held_back() says how many were held
  // back since the one before.
  bool admit(AlertClock::time_point now);
  std::uint64_t held_back() const { return passed_held_back_; }
  // Adds events that went through here but were not shown after all, for the next to report.
  void hold_back(std::uint64_t count) { held_back_ += count; }

 private:
  AlertClock::duration interval_;
  std::optional<AlertClock::time_point> last_;
  std::uint64_t held_back_ = 0;
  std::uint64_t passed_held_back_ = 0;
};

// At most `per_second` lines in each second (counted from the first line of the second),
// shared by every thread that writes alert lines.
class LineBudget {
 public:
  explicit LineBudget(unsigned per_second = 5) : per_second_(per_second) {}

  // Whether a line at `now` may be written; when not, it is counted as dropped.
  bool admit(AlertClock::time_point now);
  // Lines dropped since the last call.
  std::uint64_t take_dropped();

 private:
  std::mutex mutex_;
  unsigned per_second_;
  std::optional<AlertClock::time_point> window_;
  unsigned used_ = 0;
  std::uint64_t dropped_ = 0;
};

// 3412 as "3,412".
std::string grouped(std::uint64_t count);

}  // namespace ladderscope
