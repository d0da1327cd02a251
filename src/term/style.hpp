#pragma once

#include <cstddef>
#include <cstdint>

namespace ladderscope::term {

// The terminal's standard named colours. Reset is the terminal's own default. Values from
// first_rgb on name 24-bit colours (see rgb_color), which the frame encoder sends as the
// terminal's depth allows. New names go at the end: the values are kept in cells and tables.
enum class Color : std::uint8_t {
  Reset,
  Gray,
  White,
  DarkGray,
  Green,
  Red,
  Yellow,
  Cyan,
  Magenta,
  Blue,
  Black,
};

struct RgbColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const RgbColor&) const = default;
};

inline constexpr std::uint8_t first_rgb = 16;
inline constexpr std::size_t max_rgb_colors = 256 - first_rgb;

// The Color that stands for `color`: the same value always gives the same Color. Kept in one
// table for the process, so that a cell stays a few bytes; once the table is full, Reset.
Color rgb_color(RgbColor color);
inline bool is_rgb(Color color) {
  return static_cast<std::uint8_t>(color) >= first_rgb;
}
// The 24-bit value of a Color from rgb_color.
RgbColor rgb_of(Color color);

// How a cell is drawn: a foreground colour and, optionally, bold or dim (faint). The
// background stays the terminal's own but where a panel paints one; reverse video swaps it
// with the foreground to highlight.
struct Style {
  Color fg = Color::Reset;
  bool bold = false;
  bool reverse = false;
  Color bg = Color::Reset;
  bool dim = false;

  bool operator==(const Style&) const = default;
};

constexpr Style fg(Color color) {
  return Style{color, false};
}
constexpr Style bold(Color color) {
  return Style{color, true};
}
constexpr Style on(Color fg, Color bg) {
  return Style{fg, false, false, bg};
}
constexpr Style reversed(Style style) {
  style.reverse = true;
  return style;
}

}  // namespace ladderscope::term
