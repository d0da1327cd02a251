#include "term/text.hpp"

#include <algorithm>

#include "term/utf8.hpp"

namespace ladderscope::term {

int Span::width() const {
  return static_cast<int>(utf8::width(text));
}

int Line::width() const {
  int total = 0;
  for (const auto& span : spans) total += span.width();
  return total;
}

int draw_line(Buffer& buffer, int x, int y, const Line& line, int max_width) {
  const int end = x + max_width;
  int column = x;
  for (const auto& span : line.spans) {
    if (column >= end) break;
    // Columns left of the buffer still count, so advance by the span's width, not by what
    // set_string managed to write.
    const int width = span.width();
    buffer.set_string(column, y, span.text, span.style, end - column);
    column += std::min(width, end - column);
  }
  return column;
}

}  // namespace ladderscope::term
