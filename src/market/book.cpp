#include "market/book.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ladderscope {
namespace {

constexpr auto int64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64_min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? int64_max : int64_min;
  return sum;
}

template <class Better>
std::optional<double> best_price(const L2Book::Rows& rows, Better better) {
  std::optional<double> best;
  for (const auto& [position, entry] : rows) {
    if (std::isnan(entry.price)) continue;
    if (!best || better(entry.price, *best)) best = entry.price;
  }
  return best;
}

}  // namespace

std::int64_t price_key(double price) {
  // Half away from zero, like std::round, but without a library call on the per-frame path.
  const double scaled = price * 10000.0;
  constexpr double integral_from = 4503599627370496.0;  // 2^52: every double above is whole
  if (!(std::abs(scaled) < integral_from)) return saturating_int64(scaled);  // also NaN
  auto whole = static_cast<std::int64_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);  // exact below 2^52
  if (fraction >= 0.5) {
    ++whole;
  } else if (fraction <= -0.5) {
    --whole;
  }
  return whole;
}

void BookRows::assign(std::int32_t position, BookEntry entry) {
  const auto [slot, inserted] =
      index_.try_emplace(position, static_cast<std::uint32_t>(rows_.size()));
  if (inserted) {
    rows_.push_back({position, std::move(entry)});
  } else {
    rows_[slot->second].entry = std::move(entry);
  }
}

void BookRows::erase(std::int32_t position) {
  const auto slot = index_.find(position);
  if (slot == index_.end()) return;
  const std::uint32_t freed = slot->second;
  index_.erase(slot);
  if (freed + 1 != rows_.size()) {
    rows_[freed] = std::move(rows_.back());
    index_[rows_[freed].position] = freed;
  }
  rows_.pop_back();
}

const BookEntry* BookRows::find(std::int32_t position) const {
  const auto slot = index_.find(position);
  return slot == index_.end() ? nullptr : &rows_[slot->second].entry;
}

const BookEntry& BookRows::at(std::int32_t position) const {
  if (const BookEntry* entry = find(position)) return *entry;
  throw std::out_of_range("no book row at this position");
}

L2Book::L2Book(std::string symbol) : symbol_(std::move(symbol)) {}

void BookRows::clear() {
  index_.clear();
  rows_.clear();
}

void L2Book::apply_update(DepthUpdate update) {
  const std::int64_t key = price_key(update.price);
  apply_update(std::move(update), key);
}

void L2Book::apply_update(DepthUpdate update, std::int64_t key) {
  ++update_count_;
  if (update.operation == Operation::Clear) {
    bids_.clear();
    asks_.clear();
    return;
  }
  Rows& rows = update.side == Side::Bid ? bids_ : asks_;
  if (update.operation != Operation::Delete && update.size != 0) {
    rows.assign(update.position,
                BookEntry{std::move(update.market_maker), update.price, update.size, key});
  } else {
    rows.erase(update.position);
  }
}

std::vector<AggregatedLevel> L2Book::aggregate(Side side, std::size_t depth) const {
  const Rows& rows = side == Side::Bid ? bids_ : asks_;
  const bool descending = side == Side::Bid;

  // Group rows by price key in the order they are met, so each level's first row gives its
  // price and its makers start in that order; a small open-addressing index finds the group.
  // Ordering the groups by key is ordering them by price (rounding is monotonic and each level
  // has its own key), and it gives a NaN price a well-defined place. Everything lives in
  // inline buffers: a typical frame allocates only its result.
  struct Group {
    std::int64_t key;
    std::uint32_t first_row;
    std::uint32_t last_row;
  };
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  boost::container::small_vector<const BookEntry*, 64> entries;
  boost::container::small_vector<std::uint32_t, 64> next_row;  // chains a group's rows
  boost::container::small_vector<Group, 32> groups;
  const unsigned index_bits = std::bit_width(2 * rows.size() + 1);
  const std::size_t index_mask = (std::size_t{1} << index_bits) - 1;
  boost::container::small_vector<std::uint32_t, 128> index(index_mask + 1, none);

  entries.reserve(rows.size());
  next_row.reserve(rows.size());
  for (const auto& [position, entry] : rows) {
    const auto row = static_cast<std::uint32_t>(entries.size());
    entries.push_back(&entry);
    next_row.push_back(none);
    const std::int64_t key = entry.key;
    std::size_t slot =
        (static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> (64 - index_bits);
    while (index[slot] != none && groups[index[slot]].key != key) slot = (slot + 1) & index_mask;
    if (index[slot] == none) {
      index[slot] = static_cast<std::uint32_t>(groups.size());
      groups.push_back({key, row, row});
    } else {
      Group& group = groups[index[slot]];
      next_row[group.last_row] = row;
      group.last_row = row;
    }
  }

  // Levels by key, ascending; keys are unique, so a plain sort is deterministic.
  boost::container::small_vector<std::pair<std::int64_t, const Group*>, 32> by_key;
  by_key.reserve(groups.size());
  for (const Group& group : groups) by_key.emplace_back(group.key, &group);
  std::sort(by_key.begin(), by_key.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t count = std::min(depth, by_key.size());
  const auto level_group = [&](std::size_t i) {
    return descending ? by_key[by_key.size() - 1 - i].second : by_key[i].second;
  };

  std::vector<AggregatedLevel> levels;
  levels.reserve(count);
  boost::container::small_vector<const BookEntry*, 8> members;
  for (std::size_t i = 0; i < count; ++i) {
    members.clear();
    const Group* group = level_group(i);
    for (auto row = group->first_row; row != none; row = next_row[row]) {
      // Stable insertion by size, largest first: equal sizes keep the order met.
      auto at = members.end();
      while (at != members.begin() && (*(at - 1))->size < entries[row]->size) --at;
      members.insert(at, entries[row]);
    }
    // Built from an aggregate initialiser: value-initialising a level would zero its inline
    // maker storage first.
    AggregatedLevel& level = levels.emplace_back(
        AggregatedLevel{.price = entries[group->first_row]->price, .total_size = 0, .makers = {}});
    level.makers.reserve(members.size());
    for (const BookEntry* member : members) {
      level.total_size = saturating_add(level.total_size, member->size);
      level.makers.emplace_back(member->market_maker, member->size);
    }
  }
  return levels;
}

std::optional<double> L2Book::best_bid() const {
  return best_price(bids_, [](double a, double b) { return a > b; });
}

std::optional<double> L2Book::best_ask() const {
  return best_price(asks_, [](double a, double b) { return a < b; });
}

std::optional<double> L2Book::spread() const {
  const auto bid = best_bid();
  const auto ask = best_ask();
  if (!bid || !ask) return std::nullopt;
  return *ask - *bid;
}

}  // namespace ladderscope
