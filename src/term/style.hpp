#pragma once

#include <cstdint>

namespace ladderscope::term {

// The terminal's standard named foreground colours. Reset is the terminal's own default.
enum class Color : std::uint8_t { Reset, Gray, White, DarkGray, Green, Red, Yellow, Cyan, Magenta };

// How a cell is drawn: a foreground colour and, optionally, bold. No background: the
// screen keeps the terminal's own; reverse video swaps it with the foreground to highlight.
struct Style {
  Color fg = Color::Reset;
  bool bold = false;
  bool reverse = false;

  bool operator==(const Style&) const = default;
};

constexpr Style fg(Color color) {
  return Style{color, false};
}
constexpr Style bold(Color color) {
  return Style{color, true};
}
constexpr Style reversed(Style style) {
  style.reverse = true;
  return style;
}

}  // namespace ladderscope::term
