#include "tui/frame_pacer.hpp"

#include <algorithm>

namespace ladderscope::tui {

void FramePacer::checked(Clock::time_point now, bool painted) {
  requested_ = false;
  last_check_ = now;
  if (painted) last_paint_ = now;
}

FramePacer::Clock::time_point FramePacer::deadline() const {
  const Clock::time_point tick = last_check_ + tick_;
  if (!requested_) return tick;
  // Before any paint last_paint_ is the clock's epoch, long past.
  return std::min(tick, last_paint_ + min_gap);
}

}  // namespace ladderscope::tui
