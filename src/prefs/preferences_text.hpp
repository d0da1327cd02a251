// Writing preferences: a whole file with every value, and an existing file with new start-up
// views and every other line (comments included) as it was.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "prefs/preferences.hpp"

namespace ladderscope::prefs {

// Everything a complete file says, defaults filled in.
struct PreferencesListing {
  std::string theme;
  std::vector<std::string> themes;    // the built-in themes, named in a comment
  std::vector<std::string> elements;  // the theme's elements, named in a comment
  std::vector<std::pair<std::string, std::string>> colors;  // element, colour: the file's own
  bool mouse = false;
  StartViews views;                                                    // every view present
  std::vector<std::pair<std::string, std::vector<std::string>>> keys;  // action, its keys
};

// A valid file that reads back as `listing`.
std::string format_preferences(const PreferencesListing& listing);

// `text`, a file parse_preferences accepts, with each of `views`' values written in [views]:
// a value already there is replaced on its own line, a missing one is added after the table's
// last line (a [views] table is added at the end when there is none). An error when the file
// does not read back with exactly those views, e.g. a views table written inline.
Result<std::string> with_views(std::string_view text, const StartViews& views);

// `text` as a TOML basic string, quotes included.
std::string toml_string(std::string_view text);

}  // namespace ladderscope::prefs
