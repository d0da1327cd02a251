/*
 * Fills the book panel's figures from the book and works out where its level cursor lands; the
 * functions keep no state between calls.
 */
#include "tui/view.hpp"

namespace ladderscope::tui {

// Sets only what the book itself supplies; other fields of `view`, such as volume and cursor, stay
// as they were.
void copy_book(const L2Book& book, std::size_t depth, BookView& view) {
  view.symbol = book.symbol();
  view.depth = depth;
  view.bid_count = book.bid_count();
  view.ask_count = book.ask_count();
  view.spread = book.spread();
  view.update_count = book.update_count();
  view.bids = book.aggregate(Side::Bid, depth);
  view.asks = book.aggregate(Side::Ask, depth);
}

namespace {

std::size_t levels_of(Side side, std::size_t bid_levels, std::size_t ask_levels) {
  return side == Side::Bid ? bid_levels : ask_levels;
}

}  // namespace

std::optional<LevelCursor> clamped(std::optional<LevelCursor> cursor, std::size_t bid_levels,
                                   std::size_t ask_levels) {
  if (!cursor) return cursor;
  const std::size_t count = levels_of(cursor->side, bid_levels, ask_levels);
  // With 3 levels, index 5 becomes 2. An empty side gives 0, which names no level, and `count - 1`
  // never wraps.
  if (cursor->index >= count) cursor->index = count > 0 ? count - 1 : 0;
  return cursor;
}

std::optional<LevelCursor> moved(std::optional<LevelCursor> cursor, CursorMove move,
                                 std::size_t bid_levels, std::size_t ask_levels) {
  if (move == CursorMove::Away) return std::nullopt;
  if (!cursor) {
    // Skips the clamp, as index 0 is its result even for an empty side.
    return LevelCursor{move == CursorMove::ToAsks ? Side::Ask : Side::Bid, 0};
  }
  switch (move) {
    case CursorMove::Down:
      // May pass the last level; the clamp below pulls it back.
      ++cursor->index;
      break;
    case CursorMove::Up:
      if (cursor->index > 0) --cursor->index;
      break;
    case CursorMove::ToBids:
      cursor->side = Side::Bid;
      break;
    case CursorMove::ToAsks:
      cursor->side = Side::Ask;
      break;
    case CursorMove::Away:
      break;
  }
  return clamped(cursor, bid_levels, ask_levels);
}

}  // namespace ladderscope::tui
