// The heatmap's pure parts: the colour scales, the shades, the print marks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "feed/records.hpp"
#include "term/style.hpp"

namespace ladderscope::tui {

// The farthest step from 0 the panel centres on: its rows' steps, and the distances between
// steps it compares, stay far inside an int64 whatever prices a feed sends.
inline constexpr std::int64_t max_centre_step = std::int64_t{1} << 60;

// The size at which a side's colour tops out: the 95th percentile of the sizes shown (the
// largest few wash out to white, not everything else to dark). 0 for no sizes.
std::int64_t heat_scale(std::span<std::int64_t> sizes);

// Where `size` sits on a scale topping out at `scale`: 0 for nothing, else 1 to heat_levels.
inline constexpr int heat_levels = 8;
int heat_level(std::int64_t size, std::int64_t scale);

// heat_level on one scale, for every size a frame shows: the least size of each level is
// worked out once, so that a size costs comparisons rather than a division.
class HeatLevels {
 public:
  explicit HeatLevels(std::int64_t scale);
  int operator()(std::int64_t size) const {
    if (!shown_ || size <= 0) return 0;
    // The least sizes ascend: how many of them `size` reaches, in three halvings.
    static_assert(heat_levels == 8);
    std::size_t reached = size >= least_[3] ? 4 : 0;
    reached += size >= least_[reached + 1] ? 2 : 0;
    reached += size >= least_[reached] ? 1 : 0;
    return 1 + static_cast<int>(reached);
  }

 private:
  std::array<std::int64_t, heat_levels - 1> least_{};  // of levels 2 to heat_levels
  bool shown_ = false;                                 // a scale above 0
};

// Bids from deep blue to white, asks from deep orange to white, by level (1 to heat_levels).
term::RgbColor heat_color(Side side, int level);
// The shade character of a level for a terminal without colour: ░ ▒ ▓ █.
char32_t heat_shade(int level);

// A print's mark by its size: · under 1,000 shares, • under 10,000, ● from 10,000.
char32_t print_mark(std::int64_t size);

// The interval as the title shows it: "100ms", "1s", "1.6s", "1m".
std::string interval_text(std::int64_t milliseconds);

}  // namespace ladderscope::tui
