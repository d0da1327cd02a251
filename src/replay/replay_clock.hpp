// Where a replay stands on the recording's clock, following the speed and pause the keys set:
// recorded time passes at `speed` times the real time, and not at all while paused.
#pragma once

#include <chrono>
#include <cstdint>

#include "replay/replay_control.hpp"

namespace ladderscope::replay {

// A replay waiting for its next record looks at the keys' speed and pause this often.
inline constexpr std::chrono::milliseconds control_look_interval{50};

class ReplayClock {
 public:
  using Clock = std::chrono::steady_clock;

  ReplayClock(const ReplayControl& control, std::int64_t recorded_ns);

  // Recorded nanoseconds now, after taking in a change of speed or pause.
  std::int64_t now();
  bool at_max() const { return speed_ == max_speed && !paused_; }
  // After a record played at max: the clock goes on from there if the speed comes down.
  void played(std::int64_t recorded_ns);
  // Real time until `recorded_ns`, if the speed stays.
  Clock::duration until(std::int64_t recorded_ns) const;

 private:
  std::int64_t position(Clock::time_point real) const;

  const ReplayControl& control_;
  std::int64_t base_recorded_;
  Clock::time_point base_real_;
  double speed_;
  bool paused_;
};

}  // namespace ladderscope::replay
