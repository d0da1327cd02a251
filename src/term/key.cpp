/*
 * Turns a key event into text, either the typed character as UTF-8 or a readable name for people.
 * describe() builds on text() for characters and adds the cell for mouse events.
 */
#include "term/key.hpp"

#include "term/utf8.hpp"

namespace ladderscope::term {

std::string KeyEvent::text() const {
  return key == Key::Char ? utf8::encode(ch) : std::string();
}

std::string describe(const KeyEvent& event) {
  std::string out;
  // Modifiers come out in this fixed order, however they were combined: 'x' with Alt and Control
  // reads Ctrl-Alt-'x', quotes included.
  if (has(event.mods, Mod::Control)) out += "Ctrl-";
  if (has(event.mods, Mod::Alt)) out += "Alt-";
  if (has(event.mods, Mod::Shift)) out += "Shift-";
  switch (event.key) {
    case Key::Char:
      // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + text.
      out += '\'';
      out += event.text();
      out += '\'';
      break;
    case Key::Enter:
      out += "Enter";
      break;
    case Key::Backspace:
      out += "Backspace";
      break;
    case Key::Tab:
      out += "Tab";
      break;
    case Key::BackTab:
      out += "BackTab";
      break;
    case Key::Esc:
      out += "Esc";
      break;
    case Key::Other:
      out += "Other";
      break;
    case Key::Up:
      out += "Up";
      break;
    case Key::Down:
      out += "Down";
      break;
    case Key::Left:
      out += "Left";
      break;
    case Key::Right:
      out += "Right";
      break;
    case Key::WheelUp:
      out += "WheelUp";
      break;
    case Key::WheelDown:
      out += "WheelDown";
      break;
    case Key::Click:
      out += "Click";
      break;
  }
  // The numbers are the event's own, counted from 0, so the top left cell reads "at 0,0".
  if (event.is_mouse()) {
    out += " at " + std::to_string(event.column);
    out += "," + std::to_string(event.row);
  }
  return out;
}

}  // namespace ladderscope::term
