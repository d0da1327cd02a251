// Where the book panel puts the ladder's level rows, worked out from the view it draws: what a
// mouse event over the panel points at. Pure, so that a click's meaning is tested without a
// terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "term/rect.hpp"
#include "tui/view.hpp"

namespace ladderscope::tui {

struct BookLayout {
  term::Rect panel{};  // the whole panel, border included
  // Screen columns of a level row's bid half and ask half, [first, end).
  int bids_x = 0;
  int bids_end = 0;
  int asks_x = 0;
  int asks_end = 0;
  // The screen row of each level row shown, by level number (the rows of makers between
  // them belong to no level).
  std::vector<int> level_rows{};
  std::size_t bid_levels = 0;
  std::size_t ask_levels = 0;
};

// The layout render_book gives `view` in `area`.
BookLayout book_layout(const term::Rect& area, const BookView& view);

// The level a click at (`column`, `row`) is on: the bid or the ask half of a level row where
// that side has the level; nothing on the ladder's middle, a row of makers, or off the rows.
std::optional<LevelCursor> level_at(const BookLayout& layout, int column, int row);

}  // namespace ladderscope::tui
