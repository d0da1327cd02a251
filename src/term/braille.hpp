#pragma once

#include <cstdint>
#include <vector>

#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"

namespace ladderscope::term {

// A dot grid over a block of cells, each cell holding 2 x 4 dots drawn as one braille
// character (U+2800 plus one bit per dot). Dot (0, 0) is the top-left dot of the top-left
// cell; dots outside the grid are ignored.
class BrailleCanvas {
 public:
  BrailleCanvas(int columns, int rows);

  int dot_width() const { return columns_ * 2; }
  int dot_height() const { return rows_ * 4; }

  void set(int dx, int dy);
  // Every dot on the straight segment between two dots, both ends included (Bresenham).
  void line(int x0, int y0, int x1, int y1);

  // Writes the cells holding at least one dot into `buffer` with their top-left cell at
  // (x, y); cells without dots are left as they were.
  void render(int x, int y, Buffer& buffer, Style style) const;

 private:
  int columns_;
  int rows_;
  std::vector<std::uint8_t> bits_;
};

}  // namespace ladderscope::term
