// Share counts that add up without wrapping: a hostile feed may send sizes near the limit.
#pragma once

#include <cstdint>
#include <limits>

namespace ladderscope {

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return sum;
}

}  // namespace ladderscope
