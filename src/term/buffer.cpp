/*
 * Keeps a frame as one row-major array of cells that drawing calls overwrite in place. Text goes
 * through set_string, which cuts it to the row and builds each cell, while fill clips its
 * rectangle first, so both reach at() only with coordinates inside the grid.
 */
#include "term/buffer.hpp"

#include <algorithm>
#include <limits>

#include "term/utf8.hpp"

namespace ladderscope::term {

void Cell::set_symbol(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = utf8::kReplacement;
  // Cell equality compares all four bytes, so leftovers from a longer symbol would make two
  // equal-looking cells differ.
  bytes_ = {0, 0, 0, 0};
  length_ = static_cast<std::uint8_t>(utf8::write(cp, bytes_.data()));
}

Buffer::Buffer(int width, int height) {
  resize(width, height);
}

int Buffer::set_string(int x, int y, std::string_view text, Style style, int max_width) {
  if (y < 0 || y >= height_) return x;
  // Summed in long long because the overload without max_width passes INT_MAX, which would
  // overflow int for any positive x.
  const long long limit = std::min<long long>(width_, static_cast<long long>(x) + max_width);
  int column = x;
  // Columns left of the buffer still consume text: from x = -2, the third code point lands in
  // column 0.
  for (std::size_t pos = 0; pos < text.size() && column < limit; ++column) {
    const char byte = text[pos];
    if (byte >= 0x20 && byte < 0x7F) {
      ++pos;
      if (column >= 0) at(column, y).set_printable(byte, style);
      continue;
    }
    const char32_t cp = utf8::next(text, pos);
    if (column >= 0) at(column, y) = Cell(cp, style);
  }
  return column;
}

int Buffer::set_string(int x, int y, std::string_view text, Style style) {
  return set_string(x, y, text, style, std::numeric_limits<int>::max());
}

void Buffer::fill(const Rect& area, const Cell& cell) {
  const Rect clipped = area.intersection(this->area());
  for (int y = clipped.top(); y < clipped.bottom(); ++y)
    for (int x = clipped.left(); x < clipped.right(); ++x) at(x, y) = cell;
}

void Buffer::reset() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
}

void Buffer::resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // assign replaces every old cell; keeping them would misplace rows once width_ changes the
  // index.
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Cell{});
}

std::vector<std::string> Buffer::to_lines() const {
  std::vector<std::string> lines(static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) lines[static_cast<std::size_t>(y)] += at(x, y).symbol();
  return lines;
}

}  // namespace ladderscope::term
