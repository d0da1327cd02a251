#pragma once

#include <cstdint>

namespace ladderscope::term {

// The terminal's standard named colours. Reset is the terminal's own default; Rgb stands for
// the style's 24-bit value, which the frame encoder sends as the terminal's depth allows.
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
  Rgb
};

struct RgbColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const RgbColor&) const = default;
};

// How a cell is drawn: a foreground colour and, optionally, bold. The background stays the
// terminal's own but where a panel paints one; reverse video swaps it with the foreground to
// highlight.
struct Style {
  Color fg = Color::Reset;
  bool bold = false;
  bool reverse = false;
  Color bg = Color::Reset;
  RgbColor fg_rgb{};  // when fg is Rgb
  RgbColor bg_rgb{};  // when bg is Rgb

  bool operator==(const Style&) const = default;
};

constexpr Style fg(Color color) {
  return Style{color, false};
}
constexpr Style bold(Color color) {
  return Style{color, true};
}
// Both colours 24-bit.
constexpr Style rgb(RgbColor fg, RgbColor bg) {
  return Style{Color::Rgb, false, false, Color::Rgb, fg, bg};
}
constexpr Style rgb_fg(RgbColor fg) {
  return Style{Color::Rgb, false, false, Color::Reset, fg, {}};
}
constexpr Style reversed(Style style) {
  style.reverse = true;
  return style;
}

}  // namespace ladderscope::term
