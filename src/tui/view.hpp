// What one frame shows, copied out of the shared state so that painting holds no lock.
// Plain values only: nothing here refers back to the book or the shared lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feed/records.hpp"
#include "market/book.hpp"
#include "market/metrics.hpp"

namespace ladderscope::tui {

// What the book panel shows.
struct BookView {
  std::string symbol{};
  std::size_t depth = 0;
  bool connected = false;
  // Of the whole book, not of the levels below: the panel tells an empty book from a
  // book that has rows.
  std::size_t bid_count = 0;
  std::size_t ask_count = 0;
  std::optional<double> spread{};
  std::uint64_t update_count = 0;
  std::vector<AggregatedLevel> bids{};  // aggregated, cut to depth
  std::vector<AggregatedLevel> asks{};
  double volume = 0.0;
  double vwap = 0.0;
  double limit_up = 0.0;
  double limit_down = 0.0;
  MetricsSnapshot snapshot{};
  std::optional<CompanyInfo> company{};
  bool luld_active = false;
  bool show_luld = false;
  std::string depth_status{};  // empty when there is nothing to report
};

// Everything one frame draws beneath the overlays.
struct FrameView {
  BookView book;
  std::vector<TradeUpdate> trades{};    // oldest first
  std::vector<double> price_history{};  // oldest first
  bool show_chart = false;
};

// The book's own figures that the panel shows, with the aggregated levels cut to `depth`.
void copy_book(const L2Book& book, std::size_t depth, BookView& view);

}  // namespace ladderscope::tui
