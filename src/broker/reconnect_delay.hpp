// How long a direct session waits before each attempt to reconnect to TWS.
#pragma once

#include <algorithm>
#include <chrono>

namespace ladderscope::ibkr {

// The first attempt comes 5 s after the loss, never sooner, so that the loss shows; each next
// one waits twice as long as the one before, at most a minute.
constexpr std::chrono::seconds reconnect_delay(int attempt) {
  std::chrono::seconds delay{5};
  for (int k = 1; k < attempt && delay < std::chrono::seconds(60); ++k) delay *= 2;
  return std::min(delay, std::chrono::seconds(60));
}

}  // namespace ladderscope::ibkr
