/*
 * Turns a stream of depth updates and trades into a bounded run of time columns. The current
 * column lives in a fixed window of slots that each depth record adjusts. When a record falls in a
 * later interval, roll freezes the slots into a closed column, repeats the standing book across
 * skipped intervals and opens the next column. Depth records must arrive before the book applies
 * them, because rolling reads the book as the state that closes the old column. A regrid marks the
 * slots stale, so the next depth record rebuilds them from the book.
 */
#include "market/depth_history.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "market/saturating.hpp"

namespace ladderscope {
namespace {

// Used as a divisor; regrid clamps the interval to at least 100 ms, so it is not zero.
std::int64_t interval_ns(const HeatGrid& grid) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(grid.interval).count();
}

constexpr std::array<int, 5> groupings{1, 2, 5, 10, 25};

}  // namespace

std::chrono::milliseconds halved(std::chrono::milliseconds interval) {
  return std::max(interval / 2, min_heat_interval);
}

std::chrono::milliseconds doubled(std::chrono::milliseconds interval) {
  return std::min(interval * 2, max_heat_interval);
}

// A grouping missing from the table restarts at 1, just as the last one does.
int next_grouping(int grouping) {
  const auto* found = std::find(groupings.begin(), groupings.end(), grouping);
  if (found == groupings.end() || found + 1 == groupings.end()) return groupings.front();
  return *(found + 1);
}

// The magnitude decides, so -2.50 has a tick of 100 keys; NaN fails the comparison and gets 1.
std::int64_t tick_of(double price) {
  return std::abs(price) >= 1.0 ? 100 : 1;
}

// The first call fixes the origin if start_at has not, whether a trade or a depth record makes it.
std::int64_t DepthHistory::since_origin(std::int64_t at) {
  if (!origin_) origin_ = at;
  std::int64_t since = 0;
  if (__builtin_sub_overflow(at, *origin_, &since))
    return at > *origin_ ? std::numeric_limits<std::int64_t>::max()
                         : std::numeric_limits<std::int64_t>::min();
  return since;
}

std::int64_t DepthHistory::column_offset(std::int64_t index) const {
  std::int64_t offset = 0;
  if (__builtin_mul_overflow(index, interval_ns(grid_), &offset))
    return index > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
  return offset;
}

std::int64_t DepthHistory::column_start(std::int64_t index) const {
  return saturating_add(origin_.value_or(0), column_offset(index));
}

void DepthHistory::record_rest(const L2Book& before, const BookEntry* old,
                               const DepthUpdate& update, std::int64_t key, std::int64_t at) {
  // A record timed before the open column does not reopen an earlier one: its sizes go into the
  // open column.
  const std::int64_t index = since_origin(at) / interval_ns(grid_);
  if (stale_ || index > open_index_) roll(before, index, update.price);
  // Must follow roll: the new column starts from the book without this update, which is then
  // applied on top.
  move_sizes(old, update, key);
}

void DepthHistory::clear_sizes() {
  // Every slot: a hostile size may rest where no column saw a rise.
  for (Slot& slot : slots_) slot.now[0] = slot.now[1] = 0;
}

void DepthHistory::record(const TradeUpdate& trade, std::int64_t at) {
  at = since_origin(at);
  prints_.push_back({at, price_key(trade.price), trade.size, trade.aggressor});
  while (prints_.size() > max_heat_prints) prints_.pop_front();
}

// Prints are kept, since their times and price keys do not depend on the grid.
void DepthHistory::regrid(HeatGrid grid) {
  grid.interval = std::clamp(grid.interval, min_heat_interval, max_heat_interval);
  if (std::find(groupings.begin(), groupings.end(), grid.grouping) == groupings.end())
    grid.grouping = 1;
  if (grid == grid_) return;
  grid_ = grid;
  columns_.clear();
  // No real width is 0, so the next open cannot mistake the old window for its own.
  step_width_ = 0;
  open_index_ = -1;
  next_column_at_ = std::numeric_limits<std::int64_t>::min();
  stale_ = true;
}

void DepthHistory::push(HeatColumn column) {
  columns_.push_back(std::move(column));
  while (columns_.size() > max_heat_columns) columns_.pop_front();
}

void DepthHistory::close(const BestPrices& best, HeatColumn& column) const {
  column.index = open_index_;
  column.best_bid = best.bid ? price_key(*best.bid) : 0;
  column.best_ask = best.ask ? price_key(*best.ask) : 0;
  column.levels.clear();
  column.levels.reserve(used_count_);
  for_each_used([&](std::size_t i) {
    const Slot& slot = slots_[i];
    column.levels.push_back(
        {base_step_ + static_cast<std::int64_t>(i), slot.most[0], slot.most[1]});
  });
}

HeatColumn DepthHistory::open_column(const L2Book& book) const {
  HeatColumn column;
  if (open_index_ >= 0 && !stale_) close({book.best_bid(), book.best_ask()}, column);
  return column;
}

// The returned column may still hold old values; close overwrites every field.
HeatColumn DepthHistory::spare_column() {
  if (columns_.size() < max_heat_columns) return {};
  // The oldest column goes anyway: its levels' memory serves the next.
  HeatColumn oldest = std::move(columns_.front());
  columns_.pop_front();
  return oldest;
}

void DepthHistory::roll(const L2Book& book, std::int64_t index, double price_hint) {
  // Each best price walks its side: once apiece for the closing and the opening alike.
  const BestPrices best{book.best_bid(), book.best_ask()};
  const double price = best.bid ? *best.bid : best.ask ? *best.ask : price_hint;
  if (open_index_ >= 0 && !stale_) {
    HeatColumn closed = spare_column();
    close(best, closed);
    push(std::move(closed));
    // Intervals without a record held the book as it stood.
    const std::int64_t first_gap =
        std::max(open_index_ + 1, index - static_cast<std::int64_t>(max_heat_columns));
    // With column 10 open and a record for column 5000, first_gap is 3000: the 2000 copies pushed
    // fill the history by themselves.
    if (first_gap < index) {
      // Reopening resets each slot's largest to its present size, so a peak from the closed column
      // does not leak into the gap.
      open(book, first_gap, price);
      HeatColumn still;
      close(best, still);
      for (std::int64_t k = first_gap; k < index; ++k) {
        still.index = k;
        push(still);
      }
    }
  }
  open(book, index, price);
  // Prints older than the oldest kept column have no column to be drawn in.
  if (!columns_.empty()) {
    const std::int64_t oldest = column_offset(columns_.front().index);
    while (!prints_.empty() && prints_.front().at < oldest) prints_.pop_front();
  }
}

void DepthHistory::open(const L2Book& book, std::int64_t index, double price) {
  const std::int64_t width = tick_of(price) * grid_.grouping;
  // The window centred on the price, held where its keys and steps are representable.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min() / width;
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max() / width - window;
  // At a price of 50.00 with grouping 5, width is 500, the key 500000 and its step 1000, so the
  // window starts at step 488 and spans 24.40 up to 75.60.
  const std::int64_t centred =
      std::clamp(std::max(step_of(price_key(price), width), lowest + window / 2) - window / 2,
                 lowest, highest);
  // The window stays where it is while the price keeps to its middle half, at least a quarter
  // window from either end; the sizes now are then the book's, step by step, and a column
  // starts from them rather than from the book.
  const bool same_steps = !stale_ && width == step_width_ && centred >= base_step_ - window / 4 &&
                          centred <= base_step_ + window / 4;
  // Continuing that example, base 488 is kept while the price's step stays within 744 to 1256,
  // that is 37.20 to about 62.80.
  const std::int64_t base = same_steps ? base_step_ : centred;
  // Steps of another width cannot stand beside the columns kept.
  if (width != step_width_) columns_.clear();
  step_width_ = width;
  base_step_ = base;
  base_key_ = base_step_ * width;
  span_ = static_cast<std::uint64_t>(window * width);
  // Rounding up matters: for width 500 this is 2199023256, and offset 256000 lands in slot 512;
  // rounded down it would land in 511.
  reciprocal_ = ((std::uint64_t{1} << reciprocal_shift) + static_cast<std::uint64_t>(width) - 1) /
                static_cast<std::uint64_t>(width);
  if (same_steps) {
    carry_sizes();
  } else {
    // The rebuild comes after the base key, span and reciprocal are set, because add finds its
    // slots through them.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = {};
    used_count_ = 0;
    for (const auto& row : book.bids()) add(row.entry.key, Side::Bid, row.entry.size);
    for (const auto& row : book.asks()) add(row.entry.key, Side::Ask, row.entry.size);
  }
  open_index_ = index;
  next_column_at_ = column_start(index + 1);
  stale_ = false;
}

void DepthHistory::carry_sizes() {
  // Clearing bits during the walk is harmless: for_each_used iterates over a copy of each word.
  for_each_used([this](std::size_t i) {
    Slot& slot = slots_[i];
    slot.most[0] = std::max<std::int64_t>(slot.now[0], 0);
    slot.most[1] = std::max<std::int64_t>(slot.now[1], 0);
    // Neither value is negative here, so the OR is 0 exactly when both sides are empty.
    if ((slot.most[0] | slot.most[1]) == 0) {
      used_[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
      --used_count_;
    }
  });
}

}  // namespace ladderscope
