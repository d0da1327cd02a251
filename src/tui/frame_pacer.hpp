// When the UI looks at the state: soon after something it shows may have changed, but not
// more than 60 times a second, and at least once per tick whatever happens.
#pragma once

#include <chrono>

namespace ladderscope::tui {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr Clock::duration min_gap = std::chrono::microseconds(16'667);  // 60 frames/s

  explicit FramePacer(Clock::duration tick) : tick_(tick) {}

  // Data, a key or a resize may have changed the screen: check as soon as the frame rate
  // allows.
  void request() { requested_ = true; }
  bool requested() const { return requested_; }
  // Whether a check is due at `now`; the first one is due at once.
  bool due(Clock::time_point now) const { return now >= deadline(); }
  // The check at `now` happened, and painted a frame or found nothing to paint.
  void checked(Clock::time_point now, bool painted);
  // When the next check is due: how long the UI may sleep.
  Clock::time_point deadline() const;

 private:
  Clock::duration tick_;
  bool requested_ = true;
  Clock::time_point last_check_{};
  Clock::time_point last_paint_{};
};

}  // namespace ladderscope::tui
