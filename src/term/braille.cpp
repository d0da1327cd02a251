/*
 * Plots dots on a grid finer than the text cells: each cell is one byte holding a block of dots 2
 * wide and 4 high. Lines are walked dot by dot through set(), which only adds bits, so shapes
 * overlap freely until render() turns each byte into a character.
 */
#include "term/braille.hpp"

#include <algorithm>
#include <cstdlib>

namespace ladderscope::term {
namespace {

// Braille dot numbering: bit of the dot at column c (0..1), row r (0..3) within a cell.
constexpr std::uint8_t kDotBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
constexpr char32_t kBrailleBase = 0x2800;

}  // namespace

BrailleCanvas::BrailleCanvas(int columns, int rows)
    : columns_(std::max(columns, 0)),
      rows_(std::max(rows, 0)),
      bits_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0) {}

void BrailleCanvas::set(int dx, int dy) {
  if (dx < 0 || dy < 0 || dx >= dot_width() || dy >= dot_height()) return;
  // With 10 columns, dot (5, 6) falls in cell 1 * 10 + 2 = 12, at row 2, column 1 of that cell,
  // which is bit 0x20.
  const auto cell = static_cast<std::size_t>(dy / 4) * static_cast<std::size_t>(columns_) +
                    static_cast<std::size_t>(dx / 2);
  bits_[cell] |= kDotBits[dy % 4][dx % 2];
}

void BrailleCanvas::line(int x0, int y0, int x1, int y1) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  while (true) {
    set(x0, y0);
    if (x0 == x1 && y0 == y1) return;
    // Taken once, so both tests judge the same error and a step can be diagonal. From (0, 0) to
    // (3, 1) the dots are (0, 0), (1, 0), (2, 1) and (3, 1).
    const int twice = 2 * error;
    if (twice >= dy) error += dy, x0 += sx;
    if (twice <= dx) error += dx, y0 += sy;
  }
}

void BrailleCanvas::render(int x, int y, Buffer& buffer, Style style) const {
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < columns_; ++column) {
      const auto bits = bits_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                              static_cast<std::size_t>(column)];
      // Cells without dots are skipped, so what the buffer already shows there stays.
      if (bits != 0 && buffer.contains(x + column, y + row))
        buffer.at(x + column, y + row) = Cell(kBrailleBase + bits, style);
    }
  }
}

}  // namespace ladderscope::term
