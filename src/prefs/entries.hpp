// What a preferences file says of the theme and the keys, as written, each with the line it
// came from, so that the module that checks a value can name the line in its error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ladderscope::prefs {

struct ColorEntry {
  std::string element;  // a theme element's name, e.g. "bid"
  std::string value;    // a colour's name or "#rrggbb"
  int line = 0;
};

struct ThemeEntries {
  std::optional<std::string> name;  // a built-in theme; none when the file names none
  int name_line = 0;
  std::vector<ColorEntry> colors;  // in the order of their lines
};

struct KeyEntry {
  std::string action;             // an action's name, e.g. "cursor_down"
  std::vector<std::string> keys;  // key names, e.g. "j", "Down"
  int line = 0;
};

using KeyEntries = std::vector<KeyEntry>;  // in the order of their lines

}  // namespace ladderscope::prefs
