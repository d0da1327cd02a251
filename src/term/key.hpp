#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace ladderscope::term {

// Other: a key the UI's tables do not name (Home, End, Page Up/Down, Insert, Delete, function
// keys, and the arrows unless the decoder was asked to name them). It only counts as "a key",
// e.g. for closing the help. WheelUp, WheelDown and Click (the left button pressed) are the
// mouse, reported only when the decoder was asked to, with the cell they happened over.
enum class Key : std::uint8_t {
  Char,
  Enter,
  Backspace,
  Tab,
  BackTab,
  Esc,
  Other,
  Up,
  Down,
  Left,
  Right,
  WheelUp,
  WheelDown,
  Click
};

// Modifier bits of a key event. Upper-case letters arrive as the letter itself, without
// Shift; Shift is only reported for BackTab.
enum class Mod : std::uint8_t { None = 0, Shift = 1, Control = 2, Alt = 4 };

constexpr Mod operator|(Mod a, Mod b) {
  return static_cast<Mod>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
// True when every bit of `wanted` is set in `mods`.
constexpr bool has(Mod mods, Mod wanted) {
  return (static_cast<std::uint8_t>(mods) & static_cast<std::uint8_t>(wanted)) ==
         static_cast<std::uint8_t>(wanted);
}

// One key press. For Key::Char, `ch` is the code point: Control+letter comes as the lower-case
// letter with Mod::Control (0x03 is 'c' + Control), Alt+x as 'x' with Mod::Alt. A mouse event
// has the cell's column and row, from 0 at the screen's top left; a key has them 0.
struct KeyEvent {
  Key key = Key::Char;
  char32_t ch = 0;
  Mod mods = Mod::None;
  std::uint16_t column = 0;
  std::uint16_t row = 0;

  static constexpr KeyEvent character(char32_t ch, Mod mods = Mod::None) {
    return {Key::Char, ch, mods};
  }
  static constexpr KeyEvent of(Key key, Mod mods = Mod::None) { return {key, 0, mods}; }
  static constexpr KeyEvent mouse(Key key, std::uint16_t column, std::uint16_t row,
                                  Mod mods = Mod::None) {
    return {key, 0, mods, column, row};
  }

  bool is_char() const { return key == Key::Char; }
  bool is_mouse() const {
    return key == Key::WheelUp || key == Key::WheelDown || key == Key::Click;
  }
  // The character as UTF-8 (empty for other keys), for appending to typed text.
  std::string text() const;

  bool operator==(const KeyEvent&) const = default;
};

// Readable form for test messages and logs: "Ctrl-c", "Alt-x", "Enter", "Shift-BackTab",
// "Click at 12,4".
std::string describe(const KeyEvent& event);
inline std::ostream& operator<<(std::ostream& os, const KeyEvent& event) {
  return os << describe(event);
}

}  // namespace ladderscope::term
