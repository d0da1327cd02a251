/*
 * Decides which action a key press triggers and turns key names from preference entries into
 * bindings and back. Resolving starts from the defaults and replaces the keys of each action an
 * entry names, stopping with an error at the first bad entry. Lookup tries the two fixed control
 * keys, then an exact match, then the looser modifier rules. A key event with its modifiers
 * belongs to at most one action, because binding it takes it from its former owner.
 */
#include "tui/key_bindings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "escape.hpp"
#include "term/utf8.hpp"

namespace ladderscope::tui {
namespace {

using term::Key;
using term::KeyEvent;
using term::Mod;

struct ActionName {
  Action action;
  std::string_view name;
};

// A row's position must equal its action's enum value, since action_name indexes the table
// directly. A new action needs its row at the matching place.
constexpr ActionName action_names[] = {
    {Action::symbol, "symbol"},
    {Action::depth_more, "depth_more"},
    {Action::depth_less, "depth_less"},
    {Action::luld, "luld"},
    {Action::chart, "chart"},
    {Action::settings, "settings"},
    {Action::help, "help"},
    {Action::quit, "quit"},
    {Action::cumulative, "cumulative"},
    {Action::cursor_down, "cursor_down"},
    {Action::cursor_up, "cursor_up"},
    {Action::cursor_bids, "cursor_bids"},
    {Action::cursor_asks, "cursor_asks"},
    {Action::cursor_away, "cursor_away"},
    {Action::walls, "walls"},
    {Action::size_changes, "size_changes"},
    {Action::tape_filter, "tape_filter"},
    {Action::aggressor, "aggressor"},
    {Action::alert, "alert"},
    {Action::heatmap, "heatmap"},
    {Action::heat_interval_shorter, "heat_interval_shorter"},
    {Action::heat_interval_longer, "heat_interval_longer"},
    {Action::heat_grouping, "heat_grouping"},
    {Action::volume_at_price, "volume_at_price"},
    {Action::save_views, "save_views"},
    {Action::replay_pause, "replay_pause"},
    {Action::replay_faster, "replay_faster"},
    {Action::replay_slower, "replay_slower"},
    {Action::suspend, "suspend"},
};
constexpr std::size_t action_count = std::size(action_names);

// Built at compile time with static storage, so the span all_actions returns stays valid for the
// whole run.
constexpr std::array<Action, action_count> actions_in_order = [] {
  std::array<Action, action_count> out{};
  for (std::size_t i = 0; i < action_count; ++i) out[i] = action_names[i].action;
  return out;
}();

constexpr bool names_follow_the_enum() {
  for (std::size_t i = 0; i < action_count; ++i)
    if (static_cast<std::size_t>(action_names[i].action) != i) return false;
  return true;
}
static_assert(names_follow_the_enum(), "one name per action, in the enum's order");
// The check above sees just the rows present. This one ties their count to the last enumerator, so
// an action added before suspend without a row stops the build.
static_assert(static_cast<std::size_t>(Action::suspend) + 1 == action_count);

struct NamedKey {
  std::string_view name;
  KeyEvent key;
};

// Names are matched without regard to case, while key_name writes them as spelled here.
constexpr NamedKey named_keys[] = {
    {"Down", KeyEvent::of(Key::Down)},
    {"Up", KeyEvent::of(Key::Up)},
    {"Left", KeyEvent::of(Key::Left)},
    {"Right", KeyEvent::of(Key::Right)},
    {"Esc", KeyEvent::of(Key::Esc)},
    {"Enter", KeyEvent::of(Key::Enter)},
    {"Tab", KeyEvent::of(Key::Tab)},
    {"BackTab", KeyEvent::of(Key::BackTab, Mod::Shift)},  // as the decoder reports it
    {"Backspace", KeyEvent::of(Key::Backspace)},
};

constexpr KeyEvent control_c = KeyEvent::character(U'c', Mod::Control);
constexpr KeyEvent control_z = KeyEvent::character(U'z', Mod::Control);

// Longer names are no key (the longest there is, "Ctrl-Alt-Space", has 14 bytes).
constexpr std::size_t max_key_name_bytes = 32;
// What an error quotes of a name, in bytes.
constexpr std::size_t max_quoted_bytes = 40;

// Changes ASCII letters alone; the bytes of longer UTF-8 characters pass through untouched.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Strips `prefix` (any case) from `name` when something follows it.
bool take_prefix(std::string_view& name, std::string_view prefix) {
  // The name must be longer than the prefix: "Alt--" becomes Alt with a minus, while a bare "Alt-"
  // stays whole and ends up as no key.
  if (name.size() <= prefix.size() || !same_letters(name.substr(0, prefix.size()), prefix))
    return false;
  name.remove_prefix(prefix.size());
  return true;
}

// The characters a terminal sends with Control as their own byte.
bool takes_control(char32_t ch) {
  // Ctrl with h, i, j or m sends the byte of backspace, tab, line feed or carriage return, so a
  // terminal cannot tell these apart from the keys themselves.
  if (ch >= U'a' && ch <= U'z') return ch != U'h' && ch != U'i' && ch != U'j' && ch != U'm';
  return ch == U'\\' || ch == U']' || ch == U'^' || ch == U'_';
}

bool printable(char32_t ch) {
  // Leaves out space, which has a name of its own, the control ranges, and the replacement
  // character that stands for undecodable bytes.
  return ch > U' ' && ch != 0x7f && (ch < 0x80 || ch >= 0xa0) && ch != term::utf8::kReplacement;
}

// Outside text as an error quotes it: cut short on a character's boundary, controls escaped.
std::string shown_quoted(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end;
    (void)term::utf8::next(text, next);
    // Tested before the character is accepted: after 39 bytes, a two-byte character would reach
    // 41, so the text ends at 39. The limit counts bytes before escaping, so the quoted text can
    // come out longer.
    if (next > max_quoted_bytes) break;
    end = next;
  }
  std::string out = "'" + escape_controls(text.substr(0, end));
  if (end < text.size()) out += "...";
  return out + "'";
}

// The key and character must agree under every rule; the rule decides about modifiers alone. Under
// no_control, q also answers to Alt-q but not to Ctrl-q.
bool matches(const KeyEvent& bound, ModRule rule, const KeyEvent& pressed) {
  if (bound.key != pressed.key || bound.ch != pressed.ch) return false;
  switch (rule) {
    case ModRule::exact:
      return bound == pressed;
    case ModRule::any:
      return true;
    case ModRule::no_control:
      return !term::has(pressed.mods, Mod::Control);
  }
  return false;
}

}  // namespace

std::span<const Action> all_actions() {
  return actions_in_order;
}

std::string_view action_name(Action action) {
  const auto index = static_cast<std::size_t>(action);
  // A value outside the table gives a fixed word instead of reading past its end.
  return index < action_count ? action_names[index].name : std::string_view("unknown");
}

std::optional<Action> parse_action(std::string_view name) {
  for (const auto& [action, known] : action_names)
    if (known == name) return action;
  return std::nullopt;
}

std::optional<KeyEvent> parse_key_name(std::string_view name) {
  if (name.empty() || name.size() > max_key_name_bytes) return std::nullopt;
  Mod mods = Mod::None;
  // Prefixes are read in this one order: "Ctrl-Alt-x" is a key, but "Alt-Ctrl-x" leaves "Ctrl-x"
  // behind, which is no single character.
  if (take_prefix(name, "Ctrl-")) mods = mods | Mod::Control;
  if (take_prefix(name, "Alt-")) mods = mods | Mod::Alt;
  if (same_letters(name, "Space")) return KeyEvent::character(U' ', mods);
  for (const auto& [known, key] : named_keys) {
    if (!same_letters(name, known)) continue;
    // Named keys take no prefix, so "Ctrl-Up" is refused; Space, handled above, does take them.
    if (mods != Mod::None) return std::nullopt;
    return key;
  }
  std::size_t end = 0;
  char32_t ch = term::utf8::next(name, end);
  // The one character must use up the whole name: "ab" stops after 1 of 2 bytes and is refused.
  if (end != name.size() || !printable(ch)) return std::nullopt;
  if (term::has(mods, Mod::Control)) {
    if (ch >= U'A' && ch <= U'Z') ch = ch - U'A' + U'a';  // the same byte either way
    if (!takes_control(ch)) return std::nullopt;
  }
  return KeyEvent::character(ch, mods);
}

// Writes Control before Alt, the order parse_key_name reads, so that a shown name can be typed
// back into an entry.
std::string key_name(const KeyEvent& key) {
  std::string out;
  if (term::has(key.mods, Mod::Control)) out += "Ctrl-";
  if (term::has(key.mods, Mod::Alt)) out += "Alt-";
  if (key.key == Key::Char) {
    if (key.ch == U' ')
      out += "Space";
    else
      out += key.text();
    return out;
  }
  for (const auto& [name, named] : named_keys) {
    // Compares the key without its modifiers, so BackTab is found and its Shift goes unmentioned.
    if (named.key == key.key) {
      out += name;
      return out;
    }
  }
  return out + term::describe(KeyEvent::of(key.key));
}

bool is_fixed_key(const KeyEvent& key) {
  return key == control_c || key == control_z;
}

// Suspend gets no key here, since action_for answers Ctrl-z itself. Where an action has several
// keys, the order of the calls is the order in which keys_of lists them.
KeyBindings KeyBindings::defaults() {
  // Characters the keys took with any modifiers before they could be bound keep doing so.
  constexpr ModRule any = ModRule::any;
  const auto ch = [](char32_t c) { return KeyEvent::character(c); };
  KeyBindings keys;
  keys.bind(Action::symbol, ch(U'/'), any);
  keys.bind(Action::symbol, ch(U's'), any);
  keys.bind(Action::depth_more, ch(U'+'), any);
  keys.bind(Action::depth_more, ch(U'='), any);
  keys.bind(Action::depth_less, ch(U'-'), any);
  keys.bind(Action::luld, ch(U'l'), any);
  keys.bind(Action::chart, ch(U'c'), ModRule::no_control);
  keys.bind(Action::settings, ch(U'o'), any);
  keys.bind(Action::help, ch(U'?'), any);
  keys.bind(Action::help, ch(U'h'), any);
  keys.bind(Action::quit, ch(U'q'), ModRule::no_control);
  keys.bind(Action::cumulative, ch(U'v'));
  keys.bind(Action::cursor_down, ch(U'j'));
  keys.bind(Action::cursor_down, KeyEvent::of(Key::Down), any);
  keys.bind(Action::cursor_up, ch(U'k'));
  keys.bind(Action::cursor_up, KeyEvent::of(Key::Up), any);
  keys.bind(Action::cursor_bids, KeyEvent::of(Key::Left), any);
  keys.bind(Action::cursor_asks, KeyEvent::of(Key::Right), any);
  keys.bind(Action::cursor_away, KeyEvent::of(Key::Esc), any);
  keys.bind(Action::walls, ch(U'w'));
  keys.bind(Action::size_changes, ch(U'd'));
  keys.bind(Action::tape_filter, ch(U'f'));
  keys.bind(Action::aggressor, ch(U'a'));
  keys.bind(Action::alert, ch(U'!'), any);
  keys.bind(Action::heatmap, ch(U'm'));
  keys.bind(Action::heat_interval_shorter, ch(U','));
  keys.bind(Action::heat_interval_longer, ch(U'.'));
  keys.bind(Action::heat_grouping, ch(U'g'));
  keys.bind(Action::volume_at_price, ch(U'p'));
  keys.bind(Action::save_views, ch(U'u'));
  keys.bind(Action::replay_pause, ch(U' '));
  keys.bind(Action::replay_faster, ch(U'>'));
  keys.bind(Action::replay_slower, ch(U'<'));
  return keys;
}

const KeyBindings& default_bindings() {
  // Built on the first call and kept, so callers may hold the reference.
  static const KeyBindings keys = KeyBindings::defaults();
  return keys;
}

// The exact pass comes first so that a precise binding beats a loose one. With Alt-s bound to
// walls and s to symbol under any modifiers, Alt-s gives walls and Ctrl-s still gives symbol. In
// the second pass the earliest binding wins.
std::optional<Action> KeyBindings::action_for(const KeyEvent& key) const {
  if (key == control_c) return Action::quit;
  if (key == control_z) return Action::suspend;
  for (const auto& binding : bindings_)
    if (binding.key == key) return binding.action;
  for (const auto& binding : bindings_)
    if (matches(binding.key, binding.mods, key)) return binding.action;
  return std::nullopt;
}

std::vector<KeyEvent> KeyBindings::keys_of(Action action) const {
  std::vector<KeyEvent> out;
  for (const auto& binding : bindings_)
    if (binding.action == action) out.push_back(binding.key);
  return out;
}

std::vector<std::string> KeyBindings::key_names(Action action) const {
  std::vector<std::string> out;
  for (const auto& key : keys_of(action)) out.push_back(key_name(key));
  return out;
}

void KeyBindings::clear(Action action) {
  std::erase_if(bindings_, [action](const Binding& b) { return b.action == action; });
}

// Compares modifiers too: releasing s leaves a binding of Alt-s in place.
void KeyBindings::release(const KeyEvent& key) {
  std::erase_if(bindings_, [&key](const Binding& b) { return b.key == key; });
}

void KeyBindings::bind(Action action, const KeyEvent& key, ModRule mods) {
  const auto same = [&](const Binding& b) { return b.key == key && b.action == action; };
  // Binding a key again to its own action changes nothing, not even its modifier rule.
  if (std::any_of(bindings_.begin(), bindings_.end(), same)) return;
  // Takes the key from its former action first, which keeps one owner per key.
  release(key);
  bindings_.push_back(Binding{key, mods, action});
}

Result<KeyBindings> resolve_bindings(const prefs::KeyEntries& entries) {
  KeyBindings keys = KeyBindings::defaults();
  // The line on which each action was first named, to refuse a second entry for it and say where
  // the first one is.
  std::array<std::optional<int>, action_count> bound_on{};
  struct Taken {
    KeyEvent key;
    int line;
  };
  // Holds keys from the entries but not the defaults, so an entry may take over a default key.
  // Giving q to walls is no error; it just leaves quit without q, and Ctrl-c still works.
  std::vector<Taken> taken;
  for (const auto& entry : entries) {
    const auto fail = [&entry](const std::string& why) {
      return Error(fmt::format("line {}: {}", entry.line, why));
    };
    const auto action = parse_action(entry.action);
    if (!action) return fail("unknown action " + shown_quoted(entry.action));
    auto& line = bound_on[static_cast<std::size_t>(*action)];
    if (line) return fail(fmt::format("{} is bound already on line {}", entry.action, *line));
    line = entry.line;
    // Counts names as written, so repeats use up the limit too.
    if (entry.keys.size() > max_keys_per_action) {
      return fail(fmt::format("{} takes at most {} keys", entry.action, max_keys_per_action));
    }
    std::vector<KeyEvent> own;
    for (const auto& name : entry.keys) {
      const auto key = parse_key_name(name);
      if (!key) return fail("unknown key " + shown_quoted(name));
      if (*key == control_c) return fail("Ctrl-c always quits and cannot be bound");
      if (*key == control_z) return fail("Ctrl-z always suspends and cannot be bound");
      // The same key twice in one entry is passed over, as with "Ctrl-a" and "ctrl-A", which parse
      // alike. The same key in two entries is an error.
      if (std::find(own.begin(), own.end(), *key) != own.end()) continue;
      const auto other = std::find_if(taken.begin(), taken.end(),
                                      [&key](const Taken& t) { return t.key == *key; });
      if (other != taken.end()) {
        return fail(
            fmt::format("key {} is bound already on line {}", shown_quoted(name), other->line));
      }
      own.push_back(*key);
    }
    // Reached once every name of the entry has parsed. The entry's keys replace the defaults
    // rather than join them, so an entry with no keys leaves its action unbound.
    keys.clear(*action);
    for (const auto& key : own) {
      keys.bind(*action, key);
      taken.push_back(Taken{key, entry.line});
    }
  }
  return keys;
}

}  // namespace ladderscope::tui
