/*
 * Guards the title's notice with a mutex, since a string cannot be atomic, and does the speed
 * arithmetic, in which infinity means max.
 */
#include "replay/replay_control.hpp"

#include <charconv>

#include <fmt/format.h>

namespace ladderscope::replay {

void ReplayControl::set_notice(std::string text) {
  std::lock_guard lock(notice_mutex_);
  notice_ = std::move(text);
}

std::string ReplayControl::notice() const {
  std::lock_guard lock(notice_mutex_);
  return notice_;
}

std::optional<double> parse_speed(std::string_view text) {
  if (text == "max") return max_speed;
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (failure != std::errc() || stop != end) return std::nullopt;
  // Written as a negation so that NaN, which fails both comparisons, is refused too; "inf" falls
  // to the upper bound.
  if (!(value >= slowest_speed && value <= fastest_factor)) return std::nullopt;
  return value;
}

double faster(double speed) {
  // 32 goes to 64, 48 and 64 go to max, and max stays max.
  if (speed * 2 > fastest_factor) return max_speed;
  return speed * 2;
}

double slower(double speed) {
  // Halving infinity would leave it infinite, so max needs its own step down.
  if (speed == max_speed) return fastest_factor;
  return speed / 2 < slowest_speed ? slowest_speed : speed / 2;
}

std::string speed_text(double speed) {
  if (speed == max_speed) return "max";
  return fmt::format("{:g}x", speed);
}

}  // namespace ladderscope::replay
