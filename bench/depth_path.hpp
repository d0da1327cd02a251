// What the session does with each depth record once it is decoded: the row it replaces looked
// up and its price rounded once, size changes, the heatmap's history when `sampled`, then the
// book. Without the history this is the depth path as it was before the heatmap, so that a
// benchmark can weigh what the sampling adds.
#pragma once

#include <chrono>
#include <cstdint>

#include "feed/records.hpp"
#include "market/book.hpp"
#include "market/depth_history.hpp"
#include "market/size_changes.hpp"

namespace ladderscope::bench {

struct DepthPath {
  L2Book book{"ABAT"};
  SizeChangeTracker tracker;
  DepthHistory history;

  void apply(const DepthUpdate& update, std::int64_t at, bool sampled) {
    const L2Book::Rows& rows = update.side == Side::Bid ? book.bids() : book.asks();
    const BookEntry* old =
        update.operation == Operation::Clear ? nullptr : rows.find(update.position);
    const auto now = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
    const std::int64_t key = price_key(update.price);
    tracker.record(book, old, update, key, now);
    if (sampled) history.record(book, old, update, key, at);
    book.apply_update(update, key);
  }
};

}  // namespace ladderscope::bench
