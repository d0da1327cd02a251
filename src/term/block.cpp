/*
 * Draws a frame in layers, edges first, then corners, then titles, each overwriting what lies
 * beneath, so the order matters. Border cells outside the buffer are skipped one by one, which
 * leaves the overlapping part of a box drawn.
 */
#include "term/block.hpp"

#include <algorithm>

namespace ladderscope::term {
namespace {

constexpr char32_t kHorizontal = U'─';
constexpr char32_t kVertical = U'│';
constexpr char32_t kTopLeft = U'┌';
constexpr char32_t kTopRight = U'┐';
constexpr char32_t kBottomLeft = U'└';
constexpr char32_t kBottomRight = U'┘';

void put(Buffer& buffer, int x, int y, char32_t cp, Style style) {
  if (buffer.contains(x, y)) buffer.at(x, y) = Cell(cp, style);
}

}  // namespace

void Block::render(const Rect& area, Buffer& buffer) const {
  if (area.empty()) return;
  const int last_x = area.right() - 1;
  const int last_y = area.bottom() - 1;
  for (int x = area.left(); x <= last_x; ++x) {
    put(buffer, x, area.top(), kHorizontal, border_style_);
    put(buffer, x, last_y, kHorizontal, border_style_);
  }
  for (int y = area.top(); y <= last_y; ++y) {
    put(buffer, area.left(), y, kVertical, border_style_);
    put(buffer, last_x, y, kVertical, border_style_);
  }
  // Both loops above also cover the corner cells, so corners come after them. In a one-row area
  // the bottom corners replace the top ones.
  put(buffer, area.left(), area.top(), kTopLeft, border_style_);
  put(buffer, last_x, area.top(), kTopRight, border_style_);
  put(buffer, area.left(), last_y, kBottomLeft, border_style_);
  put(buffer, last_x, last_y, kBottomRight, border_style_);

  // Titles sit between the corners; with less than one free cell there is no room.
  const int room = area.width - 2;
  if (room <= 0) return;
  draw_line(buffer, area.left() + 1, area.top(), title_, room);
  if (area.height >= 2) {
    // With left 0 and width 10, room is 8; a title 3 wide starts at 6 and ends at 8, just before
    // the corner at 9. A wider title starts at 1.
    const int start = area.left() + 1 + std::max(room - bottom_title_.width(), 0);
    draw_line(buffer, start, last_y, bottom_title_, room);
  }
}

Rect Block::inner(const Rect& area) {
  return Rect{area.x + 1, area.y + 1, std::max(area.width - 2, 0), std::max(area.height - 2, 0)};
}

}  // namespace ladderscope::term
