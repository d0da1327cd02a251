#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "feed/records.hpp"

namespace ladderscope {

struct BookEntry {
  std::string market_maker;
  double price = 0.0;
  std::int64_t size = 0;  // never 0 in a stored entry
  // price_key(price), set as the row is stored: the per-record paths (size changes, the
  // heatmap) and each frame's aggregation read it instead of rounding the price again.
  std::int64_t key = 0;
};

// One price level of one side: the rows whose prices round to the same 1/10000 of a dollar.
struct AggregatedLevel {
  double price = 0.0;  // price of the first row met for this level
  std::int64_t total_size = 0;
  // Largest size first. Inline room for a typical level's makers keeps a frame's aggregation
  // down to one allocation per side.
  boost::container::small_vector<std::pair<std::string, std::int64_t>, 4> makers;

  bool operator==(const AggregatedLevel&) const = default;
};

// The rows of one side: a hash index from position to a dense array, so that the walk over a
// side (twice per frame, plus the best price) reads contiguous memory. Iteration order is
// arbitrary: a removal moves the last row into the freed slot.
class BookRows {
 public:
  struct Row {
    std::int32_t position;
    BookEntry entry;
  };

  // Stores the entry under `position`, replacing any row there. Its key must be its price's.
  void assign(std::int32_t position, BookEntry entry);
  // Removes the row under `position`, if any.
  void erase(std::int32_t position);
  void clear();

  const BookEntry* find(std::int32_t position) const;
  const BookEntry& at(std::int32_t position) const;  // throws std::out_of_range
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  std::vector<Row>::const_iterator begin() const { return rows_.begin(); }
  std::vector<Row>::const_iterator end() const { return rows_.end(); }

 private:
  boost::unordered_flat_map<std::int32_t, std::uint32_t> index_;
  std::vector<Row> rows_;
};

// The Level II book of one symbol, stored as the feed numbers its rows: keyed by side and
// position, neither price-ordered nor renumbered. `aggregate` derives the price ladder.
//
// A price that is not a number is stored like any other. It never takes part in best_bid or
// best_ask, and aggregate groups and orders it as a price of 0.0 (its price key is 0).
class L2Book {
 public:
  using Rows = BookRows;

  explicit L2Book(std::string symbol);

  // Insert/Update with a non-zero size stores the row under its position, replacing what was
  // there; Delete, or a size of 0, removes it; Clear removes every row of both sides. Every
  // call counts as one update.
  void apply_update(DepthUpdate update);
  // The same with price_key(update.price) already rounded: the session rounds it once for
  // the size changes, the heatmap and the book.
  void apply_update(DepthUpdate update, std::int64_t key);

  // Levels of one side, best first (bids highest price first, asks lowest first), at most
  // `depth` of them.
  std::vector<AggregatedLevel> aggregate(Side side, std::size_t depth) const;

  std::optional<double> best_bid() const;
  std::optional<double> best_ask() const;
  // best_ask - best_bid; zero or negative when the book is locked or crossed.
  std::optional<double> spread() const;

  const std::string& symbol() const { return symbol_; }
  const Rows& bids() const { return bids_; }
  const Rows& asks() const { return asks_; }
  std::size_t bid_count() const { return bids_.size(); }
  std::size_t ask_count() const { return asks_.size(); }
  std::uint64_t update_count() const { return update_count_; }

 private:
  std::string symbol_;
  Rows bids_;
  Rows asks_;
  std::uint64_t update_count_ = 0;
};

// A price in units of 1/10000, rounded half away from zero and saturated; NaN gives 0.
std::int64_t price_key(double price);

}  // namespace ladderscope
