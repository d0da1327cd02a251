// Readings of the aggregated ladder that a trader asks for beside the sizes: how old the
// depth data is, cumulative size and the cost of sweeping to a level, and unusually large
// levels. Pure functions of the levels shown, so the panels and the tests share them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "market/book.hpp"

namespace ladderscope {

// How long since the newest depth record, as the book title reports it.
enum class Staleness : std::uint8_t { Fresh, Stale, VeryStale };

inline constexpr std::int64_t stale_after_seconds = 5;
inline constexpr std::int64_t very_stale_after_seconds = 30;

// Whole seconds from `since` to `now`; 0 when `now` is not later.
std::int64_t whole_seconds_between(std::chrono::steady_clock::time_point since,
                                   std::chrono::steady_clock::time_point now);
Staleness staleness(std::int64_t age_seconds);

// Running totals of `levels` (best first): each level's size plus every better one's.
std::vector<std::int64_t> cumulative_sizes(std::span<const AggregatedLevel> levels);

// Taking every level from the best down to `index` inclusive.
struct Sweep {
  std::int64_t size = 0;        // of the level at `index`
  std::int64_t cumulative = 0;  // of all levels swept
  double average_price = 0.0;   // size-weighted; 0.0 when nothing is swept
  double notional = 0.0;        // sum of price x size over the swept levels

  bool operator==(const Sweep&) const = default;
};
// `index` past the last level sweeps them all.
Sweep sweep_to(std::span<const AggregatedLevel> levels, std::size_t index);

// Halfway between the best bid and best ask, when both sides have a level.
std::optional<double> mid_price(std::span<const AggregatedLevel> bids,
                                std::span<const AggregatedLevel> asks);
// Signed distance of `price` from `mid` in basis points of the mid.
double basis_points(double price, double mid);

// The median total size of `levels`; the mean of the middle two for an even count, 0 for none.
double median_size(std::span<const AggregatedLevel> levels);

inline constexpr std::int64_t round_lot = 100;
inline constexpr double default_wall_factor = 3.0;

// A level is a wall when its size is at least `factor` times the side's median and at least
// one round lot: big against its neighbours, and not just big against a thin side.
bool is_wall(std::int64_t size, double median, double factor);
// One flag per level of `levels`, against the median of those same levels.
std::vector<bool> wall_levels(std::span<const AggregatedLevel> levels, double factor);

}  // namespace ladderscope
