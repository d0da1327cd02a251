#include "market/depth_history.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "market/saturating.hpp"

namespace ladderscope {
namespace {

std::int64_t interval_ns(const HeatGrid& grid) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(grid.interval).count();
}

constexpr std::array<int, 5> groupings{1, 2, 5, 10, 25};

// key / width rounded down, width > 0.
std::int64_t floor_div(std::int64_t key, std::int64_t width) {
  const std::int64_t q = key / width;
  return q * width > key ? q - 1 : q;
}

}  // namespace

std::chrono::milliseconds halved(std::chrono::milliseconds interval) {
  return std::max(interval / 2, min_heat_interval);
}

std::chrono::milliseconds doubled(std::chrono::milliseconds interval) {
  return std::min(interval * 2, max_heat_interval);
}

int next_grouping(int grouping) {
  const auto* found = std::find(groupings.begin(), groupings.end(), grouping);
  if (found == groupings.end() || found + 1 == groupings.end()) return groupings.front();
  return *(found + 1);
}

std::int64_t tick_of(double price) {
  return std::abs(price) >= 1.0 ? 100 : 1;
}

void DepthHistory::record_rest(const L2Book& before, const BookEntry* old,
                               const DepthUpdate& update, std::int64_t key, std::int64_t at) {
  if (at >= next_column_at_) {
    const std::int64_t index = at / interval_ns(grid_);
    if (stale_ || index > open_index_) roll(before, index, update.price);
  }
  if (update.operation == Operation::Clear) {
    for (const std::uint16_t i : touched()) slots_[i].now[0] = slots_[i].now[1] = 0;
    return;
  }
  move_sizes(old, update, key);
}

void DepthHistory::record(const TradeUpdate& trade, std::int64_t at) {
  at = since_origin(at);
  last_at_ = std::max(last_at_, at);
  prints_.push_back({at, price_key(trade.price), trade.size, trade.aggressor});
  while (prints_.size() > max_heat_prints) prints_.pop_front();
}

void DepthHistory::regrid(HeatGrid grid) {
  grid.interval = std::clamp(grid.interval, min_heat_interval, max_heat_interval);
  if (std::find(groupings.begin(), groupings.end(), grid.grouping) == groupings.end())
    grid.grouping = 1;
  if (grid == grid_) return;
  grid_ = grid;
  columns_.clear();
  step_width_ = 0;
  open_index_ = -1;
  next_column_at_ = std::numeric_limits<std::int64_t>::min();
  stale_ = true;
}

void DepthHistory::push(HeatColumn column) {
  columns_.push_back(std::move(column));
  while (columns_.size() > max_heat_columns) columns_.pop_front();
}

HeatColumn DepthHistory::close(const L2Book& book) const {
  HeatColumn column;
  column.index = open_index_;
  // Each best price walks its side: once apiece.
  const auto bid = book.best_bid();
  const auto ask = book.best_ask();
  column.best_bid = bid ? price_key(*bid) : 0;
  column.best_ask = ask ? price_key(*ask) : 0;
  std::vector<std::uint16_t> order(touched().begin(), touched().end());
  std::sort(order.begin(), order.end());
  column.levels.reserve(order.size());
  for (const std::uint16_t i : order) {
    const Slot& slot = slots_[i];
    column.levels.push_back({base_step_ + i, slot.most[0], slot.most[1]});
  }
  return column;
}

HeatColumn DepthHistory::open_column(const L2Book& book) const {
  if (open_index_ < 0 || stale_) return HeatColumn{};
  return close(book);
}

void DepthHistory::roll(const L2Book& book, std::int64_t index, double price_hint) {
  if (open_index_ >= 0 && !stale_) {
    push(close(book));
    // Intervals without a record held the book as it stood.
    const std::int64_t first_gap =
        std::max(open_index_ + 1, index - static_cast<std::int64_t>(max_heat_columns));
    if (first_gap < index) {
      open(book, first_gap, price_hint);
      HeatColumn still = close(book);
      for (std::int64_t k = first_gap; k < index; ++k) {
        still.index = k;
        push(still);
      }
    }
  }
  open(book, index, price_hint);
  if (!columns_.empty()) {
    const std::int64_t oldest = columns_.front().index * interval_ns(grid_);
    while (!prints_.empty() && prints_.front().at < oldest) prints_.pop_front();
  }
}

void DepthHistory::open(const L2Book& book, std::int64_t index, double price_hint) {
  double price = price_hint;
  if (const auto bid = book.best_bid()) {
    price = *bid;
  } else if (const auto ask = book.best_ask()) {
    price = *ask;
  }
  const std::int64_t width = tick_of(price) * grid_.grouping;
  // Steps of another width cannot stand beside the columns kept.
  if (width != step_width_) columns_.clear();
  step_width_ = width;
  // The window centred on the price, held where its keys and steps are representable.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min() / width;
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max() / width - window;
  base_step_ =
      std::clamp(std::max(floor_div(price_key(price), width), lowest + window / 2) - window / 2,
                 lowest, highest);
  base_key_ = base_step_ * width;
  span_ = static_cast<std::uint64_t>(window * width);
  reciprocal_ = ((std::uint64_t{1} << reciprocal_shift) + static_cast<std::uint64_t>(width) - 1) /
                static_cast<std::uint64_t>(width);
  for (const std::uint16_t i : touched()) slots_[i] = Slot{};
  touched_count_ = 0;
  for (const auto& row : book.bids()) add(row.entry.key, Side::Bid, row.entry.size);
  for (const auto& row : book.asks()) add(row.entry.key, Side::Ask, row.entry.size);
  open_index_ = index;
  next_column_at_ = (index + 1) * interval_ns(grid_);
  stale_ = false;
}

}  // namespace ladderscope
