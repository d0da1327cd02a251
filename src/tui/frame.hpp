#pragma once

#include <cstdint>
#include <vector>

#include "market/book.hpp"
#include "market/metrics.hpp"
#include "term/buffer.hpp"
#include "tui/tui.hpp"

namespace ladderscope::tui {

// The loop-local state behind every frame: the book's update count at the last metrics
// update and the snapshot it gave, shown until the book changes again.
class FrameProcedure {
 public:
  // Reads the shared state under its locks, in the one order every frame uses, and draws
  // the screen and the overlay of `mode` into `buffer`:
  //   book, trades, volume, vwap, company, limit_up, limit_down, metrics, price_history,
  //   depth_status.
  // book, trades, company and price_history stay locked until the frame is drawn; the
  // others only while copied or updated.
  void draw(const TuiState& state, const Mode& mode, term::Buffer& buffer);

  std::uint64_t last_seen_count() const { return last_seen_count_; }
  const MetricsSnapshot& snapshot() const { return snapshot_; }

 private:
  std::uint64_t last_seen_count_ = 0;
  MetricsSnapshot snapshot_{};  // neutral until the first depth update
};

}  // namespace ladderscope::tui
