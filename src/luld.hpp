#pragma once

namespace ladderscope {

// The current limit-up/limit-down price band; 0.0 for a limit the source did not give.
struct LuldUpdate {
  double limit_up = 0.0;
  double limit_down = 0.0;

  bool operator==(const LuldUpdate&) const = default;
};

}  // namespace ladderscope
