/*
 * Keeps a running total for each price and side, plus the net change of its latest burst, from the
 * depth records passed to record before the book applies them. Each record takes the replaced
 * row's size off its old price and puts the new size on its new price, both through adjust. A
 * reset opens a settling period in which totals build up but no change is noted. Queries take the
 * time as an argument, so old changes simply stop being reported.
 */
#include "market/size_changes.hpp"

#include "market/saturating.hpp"

namespace ladderscope {
namespace {

// Price levels that emptied stay known this long, so one that comes straight back (a shift
// that passes through a hole) nets out; then they are swept every so many records.
constexpr std::uint32_t prune_every = 256;

}  // namespace

void SizeChangeTracker::record(const L2Book& before, const DepthUpdate& update,
                               Clock::time_point now) {
  const L2Book::Rows& rows = update.side == Side::Bid ? before.bids() : before.asks();
  record(before, rows.find(update.position), update, now);
}

void SizeChangeTracker::record(const L2Book& before, const BookEntry* old,
                               const DepthUpdate& update, Clock::time_point now) {
  record(before, old, update, price_key(update.price), now);
}

// Replacing 300 with 500 at one price runs adjust with -300, then +500: the total rises by 200
// and, if no earlier change is pending, so does the change shown.
void SizeChangeTracker::record(const L2Book& before, const BookEntry* old,
                               const DepthUpdate& update, std::int64_t key, Clock::time_point now) {
  if (update.operation == Operation::Clear) {
    reset(now);
    return;
  }
  // Must come before the adjust calls, as a reset after them would throw away the size just added.
  if (before.bid_count() == 0 && before.ask_count() == 0) reset(now);
  if (old) adjust(update.side, old->key, -old->size, now);
  if (update.operation != Operation::Delete && update.size != 0)
    adjust(update.side, key, update.size, now);
  if (++records_since_prune_ >= prune_every) prune(now);
}

void SizeChangeTracker::adjust(Side side, std::int64_t key, std::int64_t delta,
                               Clock::time_point now) {
  // Creates the level with a zero total when the price is new.
  Level& level = levels(side)[key];
  level.total = saturating_add(level.total, delta);
  if (now < settling_until_) return;
  // The burst is timed from its first change, not its latest. With +100 at 0 ms, +50 at 200 ms and
  // +10 at 300 ms, the change reads 100, 150, then 10.
  if (level.change != 0 && now - level.burst_started <= burst) {
    level.change = saturating_add(level.change, delta);
  } else {
    level.change = delta;
    level.burst_started = now;
  }
  level.changed_at = now;
}

std::int64_t SizeChangeTracker::change_at(Side side, double price, Clock::time_point now) const {
  const Levels& side_levels = levels(side);
  const auto found = side_levels.find(price_key(price));
  if (found == side_levels.end()) return 0;
  const Level& level = found->second;
  // Age counts from the last change, so a growing burst stays visible; at exactly 2000 ms it is
  // gone.
  if (level.change == 0 || now - level.changed_at >= shown_for) return 0;
  return level.change;
}

std::int64_t SizeChangeTracker::total_at(Side side, double price) const {
  const Levels& side_levels = levels(side);
  const auto found = side_levels.find(price_key(price));
  return found == side_levels.end() ? 0 : found->second.total;
}

void SizeChangeTracker::reset(Clock::time_point now) {
  bids_.clear();
  asks_.clear();
  settling_until_ = now + burst;
  records_since_prune_ = 0;
}

void SizeChangeTracker::prune(Clock::time_point now) {
  records_since_prune_ = 0;
  const auto gone = [now](const Levels::value_type& entry) {
    return entry.second.total == 0 && now - entry.second.changed_at > burst;
  };
  boost::unordered::erase_if(bids_, gone);
  boost::unordered::erase_if(asks_, gone);
}

}  // namespace ladderscope
