// The keys as the help pop-up and the book's hint line show them: whatever is bound, in the
// places the default keys always had.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "term/key.hpp"
#include "tui/key_bindings.hpp"

namespace ladderscope::tui {

// A key as the screen shows it: the arrows as arrows, anything else by its name.
std::string shown_key(const term::KeyEvent& key);

// One line of the help: its keys as shown ("/", "s") and what they do.
struct HelpRow {
  std::vector<std::string> keys;
  std::string_view description;
};

// The help's two columns: the first keys, and those added since. An action without keys keeps
// its line, with no keys; a second line of keys (the cursor's arrows) goes when it has none.
struct HelpRows {
  std::vector<HelpRow> first;
  std::vector<HelpRow> added;
};
HelpRows help_rows(const KeyBindings& keys);

// The hint line under the ladder: each action's first key, an action without keys left out.
std::string key_hints(const KeyBindings& keys);

}  // namespace ladderscope::tui
