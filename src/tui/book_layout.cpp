#include "tui/book_layout.hpp"

#include <algorithm>

#include "term/block.hpp"

namespace ladderscope::tui {
namespace {

// As render_book lays a level row out: the bid half, " │ ", the ask half up to where the
// traded volume's column starts.
constexpr int bid_half = 29;
constexpr int middle = 3;
constexpr int traded_column = 68;

// The lines render_book puts above the first level row, in its order.
std::size_t lines_above_ladder(const BookView& view) {
  std::size_t lines = 1;  // the title
  if (!view.alert_banner.empty() || !view.notice.empty()) ++lines;
  if (!view.depth_status.empty()) ++lines;
  if (view.company) ++lines;
  if (view.bid_count > 0 || view.ask_count > 0) ++lines;  // the metrics
  if (view.volume > 0.0 || view.vwap > 0.0) ++lines;
  if (view.show_luld) ++lines;
  return lines + 3;  // a blank, the header, the separator
}

// The lines of makers under level row i: as many as the side with more, when one has several.
std::size_t maker_lines(const BookView& view, std::size_t i) {
  const auto makers = [i](const std::vector<AggregatedLevel>& levels) {
    return i < levels.size() && levels[i].makers.size() > 1 ? levels[i].makers.size() : 0;
  };
  return std::max(makers(view.bids), makers(view.asks));
}

}  // namespace

BookLayout book_layout(const term::Rect& area, const BookView& view) {
  BookLayout layout;
  layout.panel = area;
  const term::Rect inner = term::Block::inner(area);
  const auto clip = [&inner](int x) {
    return std::clamp(x, inner.x, std::max(inner.right(), inner.x));
  };
  layout.bids_x = clip(inner.x);
  layout.bids_end = clip(inner.x + bid_half);
  layout.asks_x = clip(inner.x + bid_half + middle);
  layout.asks_end = clip(inner.x + traded_column);
  layout.bid_levels = view.bids.size();
  layout.ask_levels = view.asks.size();

  const auto max_lines = static_cast<std::size_t>(std::max(inner.height, 0));
  std::size_t lines = lines_above_ladder(view);
  const std::size_t rows = std::max(view.bids.size(), view.asks.size());
  for (std::size_t i = 0; i < rows && lines < max_lines; ++i) {
    layout.level_rows.push_back(inner.y + static_cast<int>(lines));
    ++lines;
    lines += std::min(maker_lines(view, i), max_lines - lines);
  }
  return layout;
}

std::optional<LevelCursor> level_at(const BookLayout& layout, int column, int row) {
  const auto found = std::find(layout.level_rows.begin(), layout.level_rows.end(), row);
  if (found == layout.level_rows.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(found - layout.level_rows.begin());
  if (column >= layout.bids_x && column < layout.bids_end && index < layout.bid_levels)
    return LevelCursor{Side::Bid, index};
  if (column >= layout.asks_x && column < layout.asks_end && index < layout.ask_levels)
    return LevelCursor{Side::Ask, index};
  return std::nullopt;
}

}  // namespace ladderscope::tui
