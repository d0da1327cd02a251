/*
 * Derives display figures from levels that are already aggregated and ordered best first. Sums and
 * sweeps walk the span from its front, the mid price reads the front of each side, and wall flags
 * compare each level with the median of the same span. No state survives a call, so a result holds
 * only for the levels passed in.
 */
#include "market/book_reading.hpp"

#include <algorithm>
#include "market/saturating.hpp"

namespace ladderscope {

std::int64_t whole_seconds_between(std::chrono::steady_clock::time_point since,
                                   std::chrono::steady_clock::time_point now) {
  if (now <= since) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

Staleness staleness(std::int64_t age_seconds) {
  // The higher threshold is tested first because an age of 30 would pass the lower test too: 4 is
  // Fresh, 5 is Stale, 30 is VeryStale.
  if (age_seconds >= very_stale_after_seconds) return Staleness::VeryStale;
  if (age_seconds >= stale_after_seconds) return Staleness::Stale;
  return Staleness::Fresh;
}

std::vector<std::int64_t> cumulative_sizes(std::span<const AggregatedLevel> levels) {
  std::vector<std::int64_t> sums;
  sums.reserve(levels.size());
  std::int64_t running = 0;
  for (const auto& level : levels) {
    running = saturating_add(running, level.total_size);
    sums.push_back(running);
  }
  return sums;
}

Sweep sweep_to(std::span<const AggregatedLevel> levels, std::size_t index) {
  Sweep sweep;
  // Clamped to the span: with 3 levels, index 1 sweeps 2 and index 7 sweeps 3. An empty span
  // leaves the result all zeros.
  const std::size_t end = std::min(index + 1, levels.size());
  for (std::size_t i = 0; i < end; ++i) {
    const AggregatedLevel& level = levels[i];
    sweep.size = level.total_size;
    sweep.cumulative = saturating_add(sweep.cumulative, level.total_size);
    sweep.notional += level.price * static_cast<double>(level.total_size);
  }
  // Guards the division. Sweeping 100 at 10.00 and 300 at 10.02 gives a notional of 4006 and an
  // average of 10.015.
  if (sweep.cumulative > 0)
    sweep.average_price = sweep.notional / static_cast<double>(sweep.cumulative);
  return sweep;
}

std::optional<double> mid_price(std::span<const AggregatedLevel> bids,
                                std::span<const AggregatedLevel> asks) {
  if (bids.empty() || asks.empty()) return std::nullopt;
  return (bids.front().price + asks.front().price) / 2.0;
}

double basis_points(double price, double mid) {
  // Avoids dividing by zero. Otherwise 99 against a mid of 100 gives -100.
  if (mid == 0.0) return 0.0;
  return (price - mid) / mid * 10000.0;
}

double median_size(std::span<const AggregatedLevel> levels) {
  if (levels.empty()) return 0.0;
  std::vector<std::int64_t> sizes;
  sizes.reserve(levels.size());
  for (const auto& level : levels) sizes.push_back(level.total_size);
  const std::size_t middle = sizes.size() / 2;
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(middle), sizes.end());
  const auto upper = static_cast<double>(sizes[middle]);
  if (sizes.size() % 2 == 1) return upper;
  // nth_element leaves nothing larger before the middle, so the lower middle value is the maximum
  // of that front part. Sizes 400, 100, 300, 200 give 300 and 200, hence 250.
  const auto lower = static_cast<double>(
      *std::max_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(middle)));
  return (lower + upper) / 2.0;
}

bool is_wall(std::int64_t size, double median, double factor) {
  return size >= round_lot && static_cast<double>(size) >= factor * median;
}

std::vector<bool> wall_levels(std::span<const AggregatedLevel> levels, double factor) {
  const double median = median_size(levels);
  std::vector<bool> walls;
  walls.reserve(levels.size());
  for (const auto& level : levels) walls.push_back(is_wall(level.total_size, median, factor));
  return walls;
}

}  // namespace ladderscope
