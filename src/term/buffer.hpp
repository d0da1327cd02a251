#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/rect.hpp"
#include "term/style.hpp"

namespace ladderscope::term {

// One screen cell: one code point, kept as its UTF-8 bytes, and the style it is drawn in.
// Fixed-size so that a frame is one flat array that copies and compares cheaply.
class Cell {
 public:
  Cell() = default;
  Cell(char32_t cp, Style style) : style_(style) { set_symbol(cp); }

  std::string_view symbol() const { return {bytes_.data(), length_}; }
  Style style() const { return style_; }

  // Control characters and non-scalar values are stored as U+FFFD: a raw control byte in a
  // cell would be interpreted by the terminal.
  void set_symbol(char32_t cp);
  void set_style(Style style) { style_ = style; }
  // A printable ASCII byte (0x20 to 0x7E) and its style, the common case kept inline.
  void set_printable(char byte, Style style) {
    bytes_ = {byte, 0, 0, 0};
    length_ = 1;
    style_ = style;
  }

  // The bytes compare as one word: a frame compares every cell with the last frame's.
  bool operator==(const Cell& other) const {
    return std::bit_cast<std::uint32_t>(bytes_) == std::bit_cast<std::uint32_t>(other.bytes_) &&
           length_ == other.length_ && style_ == other.style_;
  }

 private:
  std::array<char, 4> bytes_{' ', 0, 0, 0};
  std::uint8_t length_ = 1;
  Style style_{};
};

// A width x height grid of cells, blank (space, default style) at first. Widgets draw into
// it; writes outside the grid are dropped, so widgets never need to clip against it.
class Buffer {
 public:
  Buffer() = default;
  Buffer(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Rect area() const { return Rect{0, 0, width_, height_}; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // Cell access; (x, y) must be inside the buffer.
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
  Cell& at(int x, int y) { return cells_[index(x, y)]; }
  Style style_at(int x, int y) const { return at(x, y).style(); }

  // Writes `text` from (x, y) rightwards, one cell per code point, in `style`, stopping
  // after `max_width` columns or at the buffer's right edge. Returns the column after the
  // last cell written (x when nothing was written).
  int set_string(int x, int y, std::string_view text, Style style, int max_width);
  int set_string(int x, int y, std::string_view text, Style style);

  // Fills every cell of `area` (clipped to the buffer) with `cell`.
  void fill(const Rect& area, const Cell& cell);

  // Every cell blank again, same size.
  void reset();
  // New size, every cell blank.
  void resize(int width, int height);

  // The text of each line, one string per line, trailing blanks kept: for tests and dumps.
  std::vector<std::string> to_lines() const;

  bool operator==(const Buffer&) const = default;

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace ladderscope::term
