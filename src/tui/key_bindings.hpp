// Which key does what in Normal mode: the default table, the user's changes to it, and the
// names keys have in a preferences file. Pure: no terminal, no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "prefs/entries.hpp"
#include "term/key.hpp"

namespace ladderscope::tui {

// Everything a key can do in Normal mode, in the order the help lists them. A preferences
// file writes the names (action_name), so a name never changes once released.
enum class Action : std::uint8_t {
  symbol,
  depth_more,
  depth_less,
  luld,
  chart,
  settings,
  help,
  quit,
  cumulative,
  cursor_down,
  cursor_up,
  cursor_bids,
  cursor_asks,
  cursor_away,
  walls,
  size_changes,
  tape_filter,
  aggressor,
  alert,
  heatmap,
  heat_interval_shorter,
  heat_interval_longer,
  heat_grouping,
  volume_at_price,
  save_views,
  replay_pause,
  replay_faster,
  replay_slower,
  suspend,
};

// Every action, in the order the help lists them (the enum's order).
std::span<const Action> all_actions();

std::string_view action_name(Action action);
std::optional<Action> parse_action(std::string_view name);

// Key names as a preferences file writes them: one character ("j", "+", "é"), or a named key
// ("Down", "Up", "Left", "Right", "Esc", "Enter", "Tab", "BackTab", "Space", "Backspace";
// any case). A character or Space may carry "Ctrl-" and "Alt-" (in that order): "Alt-x",
// "Ctrl-Space", "Ctrl-Alt-d". Control goes only with keys a terminal can send with it: the
// letters but h, i, j and m (those arrive as Backspace, Tab and Enter), Space, \ ] ^ and _.
// Anything else is no key.
std::optional<term::KeyEvent> parse_key_name(std::string_view name);
// The name parse_key_name reads back as `key`.
std::string key_name(const term::KeyEvent& key);

// Keys that keep their action whatever a file says: Control-c quits and Control-z suspends.
bool is_fixed_key(const term::KeyEvent& key);

// How a bound key takes modifiers pressed with it. The defaults keep the leniency the keys
// always had ("+" with Alt still adds a level); a key a file binds is taken as named.
enum class ModRule : std::uint8_t {
  exact,       // only with the modifiers named
  any,         // with any modifiers
  no_control,  // with any modifiers but Control
};

class KeyBindings {
 public:
  // The keys as they always were; upper-case letters are free.
  static KeyBindings defaults();

  // The action `key` does, if any: the fixed keys first, then a key bound with exactly the
  // modifiers pressed, then a key bound leniently.
  std::optional<Action> action_for(const term::KeyEvent& key) const;

  // The keys bound to `action` in the order bound, the fixed ones left out (a file cannot
  // change those).
  std::vector<term::KeyEvent> keys_of(Action action) const;
  // The same as names, as a file writes them.
  std::vector<std::string> key_names(Action action) const;

  // Unbinds every key of `action`.
  void clear(Action action);
  // Takes `key` (as named, whatever rule binds it) from the action that has it.
  void release(const term::KeyEvent& key);
  // Binds `key` to `action` after its other keys; a key bound already keeps its place.
  void bind(Action action, const term::KeyEvent& key, ModRule mods = ModRule::exact);

  bool operator==(const KeyBindings&) const = default;

 private:
  struct Binding {
    term::KeyEvent key;
    ModRule mods;
    Action action;
    bool operator==(const Binding&) const = default;
  };
  std::vector<Binding> bindings_;
};

// The bindings of the defaults, built once (what a caller without bindings of its own uses).
const KeyBindings& default_bindings();

// At most this many keys per action in a file.
inline constexpr std::size_t max_keys_per_action = 8;

// The defaults changed by a file's entries: an action the file binds has only the keys the
// file gives it (none, for an empty list: it is then unbound), and a key the file binds leaves
// the default action that had it, so that a key a later version adds to the defaults never
// makes a file wrong. Fails, naming the entry's line ("line 4: ..."), on an unknown action or
// key name, an action bound twice, a key bound to two actions, more than
// max_keys_per_action keys, or Control-c or Control-z.
Result<KeyBindings> resolve_bindings(const prefs::KeyEntries& entries);

}  // namespace ladderscope::tui
