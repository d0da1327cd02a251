// Where size is being added to or pulled from the ladder: the change of each price level's
// total, kept for a short while so the panel can show it beside the level.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/unordered/unordered_flat_map.hpp>

#include "feed/records.hpp"
#include "market/book.hpp"

namespace ladderscope {

// Follows every applied depth record by price, not by position: the feed renumbers rows when
// a quote arrives or leaves, and each renumbered row moves a price's size out of one row and
// into another. Changes at one price within a short burst add up, so such a shift nets to
// nothing and only real additions and removals show.
//
// A book that was empty before a record (a session's first snapshot, or a book that was
// cleared) starts the tracking afresh: the burst that fills it is taken as the starting point,
// not as a burst of additions.
class SizeChangeTracker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds shown_for{2000};
  static constexpr std::chrono::milliseconds burst{250};

  // Call with the book as it is before `update` is applied to it.
  void record(const L2Book& before, const DepthUpdate& update, Clock::time_point now);
  // The same with the row `update` replaces already looked up (nullptr for none).
  void record(const L2Book& before, const BookEntry* old, const DepthUpdate& update,
              Clock::time_point now);
  // The same with `key` the update's price_key, already rounded.
  void record(const L2Book& before, const BookEntry* old, const DepthUpdate& update,
              std::int64_t key, Clock::time_point now);

  // The change to show beside the level at `price`: positive added, negative pulled, 0 none.
  std::int64_t change_at(Side side, double price, Clock::time_point now) const;

  // The aggregated total this tracker holds for `price` (what the book aggregates to).
  std::int64_t total_at(Side side, double price) const;

  void reset(Clock::time_point now);

 private:
  struct Level {
    std::int64_t total = 0;
    std::int64_t change = 0;  // net change of the current or last burst
    Clock::time_point burst_started{};
    Clock::time_point changed_at{};
  };
  using Levels = boost::unordered_flat_map<std::int64_t, Level>;

  Levels& levels(Side side) { return side == Side::Bid ? bids_ : asks_; }
  const Levels& levels(Side side) const { return side == Side::Bid ? bids_ : asks_; }
  void adjust(Side side, std::int64_t key, std::int64_t delta, Clock::time_point now);
  void prune(Clock::time_point now);

  Levels bids_;
  Levels asks_;
  Clock::time_point settling_until_{};  // changes before this build the starting point
  std::uint32_t records_since_prune_ = 0;
};

}  // namespace ladderscope
