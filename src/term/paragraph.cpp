/*
 * Pairs lines with rows until either runs out; draw_line() cuts each one to the area's width.
 */
#include "term/paragraph.hpp"

namespace ladderscope::term {

void Paragraph::render(const Rect& area, Buffer& buffer) const {
  if (area.empty()) return;
  int y = area.top();
  for (const auto& line : lines) {
    if (y >= area.bottom()) break;
    draw_line(buffer, area.left(), y++, line, area.width);
  }
}

}  // namespace ladderscope::term
