#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace ladderscope::term {

// Other: a key the UI's tables do not name (Home, End, Page Up/Down, Insert, Delete, function
// keys, and the arrows unless the decoder was asked to name them). It only counts as "a key",
// e.g. for closing the help.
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
  Right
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
// letter with Mod::Control (0x03 is 'c' + Control), Alt+x as 'x' with Mod::Alt.
struct KeyEvent {
  Key key = Key::Char;
  char32_t ch = 0;
  Mod mods = Mod::None;

  static constexpr KeyEvent character(char32_t ch, Mod mods = Mod::None) {
    return {Key::Char, ch, mods};
  }
  static constexpr KeyEvent of(Key key, Mod mods = Mod::None) { return {key, 0, mods}; }

  bool is_char() const { return key == Key::Char; }
  // The character as UTF-8 (empty for other keys), for appending to typed text.
  std::string text() const;

  bool operator==(const KeyEvent&) const = default;
};

// Readable form for test messages and logs: "Ctrl-c", "Alt-x", "Enter", "Shift-BackTab".
std::string describe(const KeyEvent& event);
inline std::ostream& operator<<(std::ostream& os, const KeyEvent& event) {
  return os << describe(event);
}

}  // namespace ladderscope::term
