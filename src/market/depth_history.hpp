// The book's recent past, for the heatmap: time cut into columns by the records' arrival
// times (never the wall clock, so a replay builds the same picture at any speed), and in each
// column the largest size that rested at each price step on either side, the best prices as
// the column closed, and the prints. Bounded: the oldest columns and prints go first.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "feed/records.hpp"
#include "market/book.hpp"
#include "market/saturating.hpp"

namespace ladderscope {

// The size that rested at one price step during one column: the largest total of the rows
// whose prices fall in the step, at any moment of the column.
struct HeatLevel {
  std::int64_t step = 0;  // price key / step width, rounded down
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  bool operator==(const HeatLevel&) const = default;
};

// Times are counted from the session's first record, so that a live run and its replay (whose
// recorded times start elsewhere) cut the same columns.
struct HeatColumn {
  std::int64_t index = 0;     // start time / interval: consecutive columns differ by one
  std::int64_t best_bid = 0;  // price keys as the column closed; 0 for an empty side
  std::int64_t best_ask = 0;
  std::vector<HeatLevel> levels;  // ascending steps, only steps with size
  bool operator==(const HeatColumn&) const = default;
};

struct HeatPrint {
  std::int64_t at = 0;     // nanoseconds since the session's first record
  std::int64_t price = 0;  // price key
  std::int64_t size = 0;
  Aggressor aggressor = Aggressor::None;
  bool operator==(const HeatPrint&) const = default;
};

// How the history is cut: column length and price step (in ticks of the symbol's price).
struct HeatGrid {
  std::chrono::milliseconds interval{1000};
  int grouping = 1;
  bool operator==(const HeatGrid&) const = default;
};

inline constexpr std::chrono::milliseconds min_heat_interval{100};
inline constexpr std::chrono::milliseconds max_heat_interval{60'000};
inline constexpr std::size_t max_heat_columns = 2000;
inline constexpr std::size_t max_heat_prints = 20'000;

// Halved or doubled interval, kept within 100 ms .. 1 min.
std::chrono::milliseconds halved(std::chrono::milliseconds interval);
std::chrono::milliseconds doubled(std::chrono::milliseconds interval);
// The grouping after `grouping`: 1, 2, 5, 10, 25, then 1 again.
int next_grouping(int grouping);
// The tick in price keys: a cent, or 1/10000 of a dollar below a dollar.
std::int64_t tick_of(double price);

class DepthHistory {
 public:
  // A grid outside the choices is taken as regrid takes it.
  explicit DepthHistory(HeatGrid grid = {}) { regrid(grid); }

  // Call before `update` is applied to `before`, with `old` the row it replaces (nullptr for
  // none), `at` its arrival in steady nanoseconds.
  void record(const L2Book& before, const BookEntry* old, const DepthUpdate& update,
              std::int64_t at) {
    record(before, old, update, price_key(update.price), at);
  }
  // The same with `key` the update's price_key, already rounded. Inline: most records only
  // move sizes within the open column, one slot or two.
  void record(const L2Book& before, const BookEntry* old, const DepthUpdate& update,
              std::int64_t key, std::int64_t at) {
    at = since_origin(at);
    last_at_ = at;
    if (at >= next_column_at_ || update.operation == Operation::Clear) {
      record_rest(before, old, update, key, at);
      return;
    }
    move_sizes(old, update, key);
  }
  // A print, with the aggressor the session gave it.
  void record(const TradeUpdate& trade, std::int64_t at);

  // Cuts the history anew (what was kept is dropped) unless `grid` is the one in use. The next
  // column starts from `book` as it stands.
  // Times count from `origin`, the session's start, rather than from the first record: a live
  // session and its replay then cut the same columns, whichever kind of record comes first.
  void start_at(std::int64_t origin) { origin_ = origin; }
  void regrid(HeatGrid grid);

  const HeatGrid& grid() const { return grid_; }
  std::int64_t step_width() const { return step_width_; }  // in price keys; 0 before any record
  // Closed columns, oldest first.
  const std::deque<HeatColumn>& columns() const { return columns_; }
  // The open column up to the last record, its best prices from `book`; empty before any.
  HeatColumn open_column(const L2Book& book) const;
  bool has_open_column() const { return open_index_ >= 0; }
  const std::deque<HeatPrint>& prints() const { return prints_; }
  std::int64_t last_at() const { return last_at_; }

 private:
  // Steps the open column follows around its start price; a price outside falls off the map.
  static constexpr std::int64_t window = 1024;
  // Dividing by multiplying: with m = ceil(2^s / w) = (2^s + e) / w, 0 <= e < w, the product
  // n * m / 2^s is n / w plus less than 1 / w, so its floor is n / w's whenever n * e < 2^s.
  // Offsets within the window are below window * w, and w is at most 100 * 25: n * e stays
  // below 2^22 * 2^12, and n * m below 2^22 * 2^40.
  static constexpr int reciprocal_shift = 40;

  // What record does not do inline: a new column, a clear.
  void record_rest(const L2Book& before, const BookEntry* old, const DepthUpdate& update,
                   std::int64_t key, std::int64_t at);
  // Takes the replaced row's size off its step and puts the update's on its own.
  void move_sizes(const BookEntry* old, const DepthUpdate& update, std::int64_t key);
  void roll(const L2Book& book, std::int64_t index, double price_hint);
  void open(const L2Book& book, std::int64_t index, double price_hint);
  HeatColumn close(const L2Book& book) const;
  // The slot of `key` in the open column, or -1 for a price off the map.
  std::int64_t slot_of(std::int64_t key) const;
  void add(std::int64_t key, Side side, std::int64_t delta);
  void push(HeatColumn column);

  HeatGrid grid_;
  std::int64_t step_width_ = 0;
  std::int64_t open_index_ = -1;
  // Arrival at which the open column ends; the least time while stale_, so that one test
  // sends every record that must roll to the slow path.
  std::int64_t next_column_at_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t base_step_ = 0;
  // What slot_of needs, so that a record costs a subtraction, a compare and a multiply: the
  // key where the window starts (base_step_ * step_width_), the keys it spans, and
  // 2^reciprocal_shift / step_width_ rounded up, which divides any offset within the span
  // exactly.
  std::int64_t base_key_ = 0;
  std::uint64_t span_ = 0;
  std::uint64_t reciprocal_ = 0;
  // Of the open column, by step - base_step_: the sizes now and the largest seen, and the
  // slots that hold any, so that closing and opening cost what the book holds, not the window.
  struct Slot {
    std::int64_t now[2] = {0, 0};  // by Side
    std::int64_t most[2] = {0, 0};
  };
  std::vector<Slot> slots_ = std::vector<Slot>(static_cast<std::size_t>(window));
  // A slot joins once per column, so the window's room always suffices: adding one is a
  // store, with no growth path to weigh on every record.
  std::vector<std::uint16_t> touched_ =
      std::vector<std::uint16_t>(static_cast<std::size_t>(window));
  std::size_t touched_count_ = 0;
  std::span<const std::uint16_t> touched() const { return {touched_.data(), touched_count_}; }
  std::deque<HeatColumn> columns_;
  std::deque<HeatPrint> prints_;
  std::int64_t last_at_ = 0;
  std::optional<std::int64_t>
      origin_;  // the session's start (or first record's time), which times count from
  std::int64_t since_origin(std::int64_t at) {
    if (!origin_) origin_ = at;
    return at - *origin_;
  }
  bool stale_ = true;  // the open column must be built again from the book
};

inline void DepthHistory::move_sizes(const BookEntry* old, const DepthUpdate& update,
                                     std::int64_t key) {
  const bool stays = update.operation != Operation::Delete && update.size != 0;
  if (old) {
    // Most records change a size in place: one step to touch.
    if (stays && old->key == key) {
      add(key, update.side, update.size - old->size);
      return;
    }
    add(old->key, update.side, -old->size);
  }
  if (stays) add(key, update.side, update.size);
}

inline std::int64_t DepthHistory::slot_of(std::int64_t key) const {
  // Unsigned, the subtraction cannot overflow, and a key below the window wraps to an offset
  // beyond the span: open keeps base_key_ + span_ within range.
  const std::uint64_t offset =
      static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(base_key_);
  if (offset >= span_) return -1;
  return static_cast<std::int64_t>((offset * reciprocal_) >> reciprocal_shift);
}

inline void DepthHistory::add(std::int64_t key, Side side, std::int64_t delta) {
  const std::int64_t i = slot_of(key);
  if (i < 0) return;
  Slot& slot = slots_[static_cast<std::size_t>(i)];
  if ((slot.most[0] | slot.most[1]) == 0) {
    if (delta <= 0) return;
    touched_[touched_count_++] = static_cast<std::uint16_t>(i);
  }
  const auto s = static_cast<std::size_t>(side);
  const std::int64_t now = std::max<std::int64_t>(saturating_add(slot.now[s], delta), 0);
  slot.now[s] = now;
  slot.most[s] = std::max(slot.most[s], now);
}

}  // namespace ladderscope
