// The book's recent past, for the heatmap: time cut into columns by the records' arrival
// times (never the wall clock, so a replay builds the same picture at any speed), and in each
// column the largest size that rested at each price step on either side, the best prices as
// the column closed, and the prints. Bounded: the oldest columns and prints go first.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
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
// The step a price key falls in: key / width rounded down (width > 0), for every key.
inline std::int64_t step_of(std::int64_t key, std::int64_t width) {
  const std::int64_t q = key / width;
  return key % width < 0 ? q - 1 : q;
}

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
    if (at >= next_column_at_) [[unlikely]] {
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

 private:
  // Steps the open column follows around the price; a price outside falls off the map.
  static constexpr std::int64_t window = 1024;
  // Dividing by multiplying: with m = ceil(2^s / w) = (2^s + e) / w, 0 <= e < w, the product
  // n * m / 2^s is n / w plus less than 1 / w, so its floor is n / w's whenever n * e < 2^s.
  // Offsets within the window are below window * w, and w is at most 100 * 25: n * e stays
  // below 2^22 * 2^12, and n * m below 2^22 * 2^40.
  static constexpr int reciprocal_shift = 40;

  // What record does not do inline: a new column, the history's first record.
  void record_rest(const L2Book& before, const BookEntry* old, const DepthUpdate& update,
                   std::int64_t key, std::int64_t at);
  // Takes the replaced row's size off its step and puts the update's on its own.
  void move_sizes(const BookEntry* old, const DepthUpdate& update, std::int64_t key);
  void roll(const L2Book& book, std::int64_t index, double price_hint);
  // Opens column `index` around `price`, the best bid (else ask) of `book`, or the hint.
  void open(const L2Book& book, std::int64_t index, double price);
  // The open column's sizes as the next column's start: each slot's largest is its size now,
  // and slots with none leave.
  void carry_sizes();
  // Where column `index` begins, counted from the origin and in steady nanoseconds; the
  // nearest end of the range when it lies beyond.
  std::int64_t column_offset(std::int64_t index) const;
  std::int64_t column_start(std::int64_t index) const;
  struct BestPrices {
    std::optional<double> bid;
    std::optional<double> ask;
  };
  // The open column as it stands, into `column` (whose levels' memory it reuses).
  void close(const BestPrices& best, HeatColumn& column) const;
  // An empty column to close into: the oldest kept, when one must go to make room.
  HeatColumn spare_column();
  // The slot of `key` in the open column, or -1 for a price off the map.
  std::int64_t slot_of(std::int64_t key) const;
  void add(std::int64_t key, Side side, std::int64_t delta);
  // A cleared book: nothing rests now, and what rested earlier in the column stays its largest.
  void clear_sizes();
  void push(HeatColumn column);

  HeatGrid grid_;
  std::int64_t step_width_ = 0;
  std::int64_t open_index_ = -1;
  // Arrival (steady nanoseconds, not counted from the origin, so that the test costs no
  // subtraction) at which the open column ends; the least time while stale_, so that one test
  // sends every record that must roll or start the history to the slow path.
  std::int64_t next_column_at_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t base_step_ = 0;
  // What slot_of needs, so that a record costs a subtraction, a compare and a multiply: the
  // key where the window starts (base_step_ * step_width_), the keys it spans, and
  // 2^reciprocal_shift / step_width_ rounded up, which divides any offset within the span
  // exactly.
  std::int64_t base_key_ = 0;
  std::uint64_t span_ = 0;
  std::uint64_t reciprocal_ = 0;
  // Of the open column, by step - base_step_: the sizes now and the largest seen, and which
  // slots hold any, so that closing and opening cost what the book holds, not the window.
  struct Slot {
    std::int64_t now[2] = {0, 0};  // by Side; the rows' sum, wrapped like an unsigned sum
    std::int64_t most[2] = {0, 0};
  };
  // In place (32 kB): a record reaches its slot without loading where the slots are.
  std::array<Slot, window> slots_{};
  // One bit a slot, set while the slot's largest is above 0, so that a slot joins with one
  // store and a column closes in step order without a sort. A slot outside may still hold a
  // size below 0 (a hostile one): a clear and a rebuild reset every slot.
  std::array<std::uint64_t, window / 64> used_{};
  std::size_t used_count_ = 0;
  // Calls `visit(slot index)` for each used slot, in ascending order.
  template <typename Visit>
  void for_each_used(Visit visit) const {
    for (std::size_t word = 0; word < used_.size(); ++word)
      for (std::uint64_t bits = used_[word]; bits != 0; bits &= bits - 1)
        visit(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  }
  std::deque<HeatColumn> columns_;
  std::deque<HeatPrint> prints_;
  std::optional<std::int64_t>
      origin_;  // the session's start (or first record's time), which times count from
  // `at` counted from the origin, which it becomes if there is none yet; saturating, since a
  // recording's times are whatever its file says.
  std::int64_t since_origin(std::int64_t at);
  bool stale_ = true;  // the open column must be built again from the book
};

inline void DepthHistory::move_sizes(const BookEntry* old, const DepthUpdate& update,
                                     std::int64_t key) {
  // Insert and Update are the operations below Delete.
  const bool stays = update.operation < Operation::Delete && update.size != 0;
  if (old) {
    // Most records change a size in place: one step to touch.
    if (old->key == key && stays) {
      add(key, update.side, update.size - old->size);
      return;
    }
    add(old->key, update.side, -old->size);
  }
  if (stays) {
    add(key, update.side, update.size);
  } else if (update.operation == Operation::Clear) [[unlikely]] {
    clear_sizes();
  }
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
  const auto s = static_cast<std::size_t>(side);
  // Wrapping: the rows that made a size leave it exactly as they came, so a hostile size
  // spoils the step only while it rests there.
  const std::int64_t now = static_cast<std::int64_t>(static_cast<std::uint64_t>(slot.now[s]) +
                                                     static_cast<std::uint64_t>(delta));
  slot.now[s] = now;
  // The largest is never below 0: a slot joins when one first rises above it. Whether a size
  // rises is a coin toss, so the largest is kept without a branch on it; whether the slot is
  // new is almost always no.
  const std::int64_t most = slot.most[s];
  if (most == 0 && now > 0 && slot.most[s ^ 1] == 0) [[unlikely]] {
    used_[static_cast<std::size_t>(i) >> 6] |= std::uint64_t{1} << (i & 63);
    ++used_count_;
  }
  slot.most[s] = std::max(most, now);
}

}  // namespace ladderscope
