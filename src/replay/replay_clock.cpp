/*
 * Maps real time to recorded time from a base pair of instants and the speed and pause in force
 * since then. After construction only now() reads the shared control, so until() follows a key
 * press only once now() has run.
 */
#include "replay/replay_clock.hpp"

namespace ladderscope::replay {

ReplayClock::ReplayClock(const ReplayControl& control, std::int64_t recorded_ns)
    : control_(control),
      base_recorded_(recorded_ns),
      base_real_(Clock::now()),
      speed_(control.speed.load()),
      paused_(control.paused.load()) {}

std::int64_t ReplayClock::now() {
  const auto real = Clock::now();
  const double speed = control_.speed.load();
  const bool paused = control_.paused.load();
  if (speed != speed_ || paused != paused_) {
    // Must come before the new speed is stored: 2 s played at 1x stay 2 s after a switch to 4x,
    // instead of becoming 8.
    base_recorded_ = position(real);
    base_real_ = real;
    speed_ = speed;
    paused_ = paused;
  }
  return position(real);
}

void ReplayClock::played(std::int64_t recorded_ns) {
  if (speed_ != max_speed) return;
  base_recorded_ = recorded_ns;
  base_real_ = Clock::now();
}

ReplayClock::Clock::duration ReplayClock::until(std::int64_t recorded_ns) const {
  if (paused_) return control_look_interval;
  // At 4x, a record 1 s past the base is due 250 ms after it. At max the division gives 0, so the
  // record is due already; an overdue one yields a negative wait.
  const double real_ns = static_cast<double>(recorded_ns - base_recorded_) / speed_;
  return base_real_ + std::chrono::nanoseconds(static_cast<std::int64_t>(real_ns)) - Clock::now();
}

std::int64_t ReplayClock::position(Clock::time_point real) const {
  if (paused_ || speed_ == max_speed) return base_recorded_;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(real - base_real_);
  return base_recorded_ + static_cast<std::int64_t>(static_cast<double>(elapsed.count()) * speed_);
}

}  // namespace ladderscope::replay
