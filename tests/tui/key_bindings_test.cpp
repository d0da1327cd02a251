/*
 * Checks how action names, key names and bindings fit together. Names are parsed and printed back,
 * the default bindings are probed key by key, and lists of entries with line numbers go through
 * resolve_bindings, which yields either a KeyBindings or an error that names a line. Lookups run
 * from key to action through action_for and the other way through key_names and keys_of. The last
 * test turns bindings into the book's hint text, first directly and then through one FrameBuilder
 * that is reused while the state's bindings change.
 */
#include "tui/key_bindings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tui/frame.hpp"
#include "tui/key_help.hpp"

namespace ladderscope::tui {
namespace {

using term::Key;
using term::KeyEvent;
using term::Mod;
using ::testing::ElementsAre;

constexpr KeyEvent ch(char32_t c, Mod mods = Mod::None) {
  return KeyEvent::character(c, mods);
}
constexpr KeyEvent key(Key k, Mod mods = Mod::None) {
  return KeyEvent::of(k, mods);
}

// Turns a lookup into text so that a failed comparison prints action names instead of raw
// optionals. A key without an action reads as "nothing", so that word must not become an action's
// name, or the two would compare equal.
std::string shown(std::optional<Action> action) {
  return action ? std::string(action_name(*action)) : "nothing";
}

TEST(ActionNames, EveryActionHasItsOwnNameAndReadsBack) {
  std::set<std::string_view> names;
  for (const Action action : all_actions()) {
    const std::string_view name = action_name(action);
    // insert reports false for a name already in the set, so two actions sharing a name fail here
    // with that name printed.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(parse_action(name), action) << name;
  }
  // Counts from zero up to suspend, so it holds while suspend is the last enumerator and
  // all_actions() leaves none out. An action added after suspend has to be named here instead.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(Action::suspend) + 1);
  EXPECT_EQ(all_actions().front(), Action::symbol) << "the help's order";
  // Matching is exact: a capital, a trailing space or a hyphen in place of the underscore makes
  // the name unknown.
  for (const char* unknown : {"", "Quit", "quit ", "cursor-down", "bogus"})
    EXPECT_EQ(parse_action(unknown), std::nullopt) << unknown;
}

TEST(KeyNames, ReadAndPrintBack) {
  struct Case {
    const char* name;
    KeyEvent key;
    const char* printed;  // nullptr: the name itself
  };
  // Words and prefixes are read whatever their case, as UP, space and alt-X show, and printed in
  // one fixed form. A single character keeps its case, alone or after Alt-, while Ctrl-D reads as
  // Ctrl-d. In Alt-- the first hyphen ends the prefix and the second is the key.
  const Case cases[] = {
      {"j", ch('j'), nullptr},
      {"J", ch('J'), nullptr},
      {"+", ch('+'), nullptr},
      {",", ch(','), nullptr},
      {"-", ch('-'), nullptr},
      {"é", ch(U'é'), nullptr},
      {"Space", ch(' '), nullptr},
      {"space", ch(' '), "Space"},
      {"Down", key(Key::Down), nullptr},
      {"UP", key(Key::Up), "Up"},
      {"Left", key(Key::Left), nullptr},
      {"Right", key(Key::Right), nullptr},
      {"Esc", key(Key::Esc), nullptr},
      {"Enter", key(Key::Enter), nullptr},
      {"Tab", key(Key::Tab), nullptr},
      {"BackTab", key(Key::BackTab, Mod::Shift), nullptr},
      {"Backspace", key(Key::Backspace), nullptr},
      {"Alt-x", ch('x', Mod::Alt), nullptr},
      {"alt-X", ch('X', Mod::Alt), "Alt-X"},
      {"Alt--", ch('-', Mod::Alt), nullptr},
      {"Ctrl-d", ch('d', Mod::Control), nullptr},
      {"Ctrl-D", ch('d', Mod::Control), "Ctrl-d"},  // the same byte
      {"Ctrl-Alt-d", ch('d', Mod::Control | Mod::Alt), nullptr},
      {"Ctrl-Space", ch(' ', Mod::Control), nullptr},
      {"Ctrl-_", ch('_', Mod::Control), nullptr},
      {"Ctrl-c", ch('c', Mod::Control), nullptr},  // a key, if one no file may bind
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_key_name(c.name), c.key) << c.name;
    EXPECT_EQ(key_name(c.key), c.printed ? c.printed : c.name) << c.name;
  }
}

TEST(KeyNames, RefuseWhatNoKeySends) {
  // Ctrl-h, Ctrl-i, Ctrl-j and Ctrl-m are refused because a terminal sends the same bytes for them
  // as for backspace, tab, line feed and carriage return. Prefixes have a fixed order, so
  // Alt-Ctrl-d fails where Ctrl-Alt-d reads, and they go with characters only, not with Down or
  // Enter.
  for (const char* name : {"",        "jk",     " ",      "\t",         "\x7f",        "\xc2\x85",
                           "\xff",    "Ctrl-",  "Alt-",   "Ctrl-h",     "Ctrl-j",      "Ctrl-m",
                           "Ctrl-i",  "Ctrl-1", "Ctrl-é", "Alt-Ctrl-d", "Alt-Down",    "Ctrl-Enter",
                           "Shift-x", "Other",  "Home",   "F1",         "Ctrl-Ctrl-d", "Escape"}) {
    EXPECT_EQ(parse_key_name(name), std::nullopt) << "'" << name << "'";
  }
  EXPECT_EQ(parse_key_name(std::string(40, 'a')), std::nullopt);
}

TEST(DefaultBindings, KeepTheKeysAndTheirModifierRules) {
  const KeyBindings keys = KeyBindings::defaults();
  struct Case {
    KeyEvent key;
    std::optional<Action> action;
  };
  // Whether modifiers matter differs by key. Alt is ignored with q, c and +, but leaves v, j and <
  // without an action. Control makes c quit and z suspend, silences q and changes nothing for s;
  // Control and Alt together take quit away from c again.
  const Case cases[] = {
      {ch('q'), Action::quit},
      {ch('q', Mod::Alt), Action::quit},
      {ch('q', Mod::Control), std::nullopt},
      {ch('c', Mod::Control), Action::quit},
      {ch('c', Mod::Control | Mod::Alt), std::nullopt},
      {ch('c', Mod::Alt), Action::chart},
      {ch('z', Mod::Control), Action::suspend},
      {ch('z'), std::nullopt},
      {ch('s', Mod::Control), Action::symbol},  // as it always was
      {ch('+', Mod::Alt), Action::depth_more},
      {ch('v'), Action::cumulative},
      {ch('v', Mod::Alt), std::nullopt},
      {ch('j', Mod::Alt), std::nullopt},
      {key(Key::Down), Action::cursor_down},
      {key(Key::Esc), Action::cursor_away},
      {ch(' '), Action::replay_pause},
      {ch('>'), Action::replay_faster},
      {ch('<', Mod::Alt), std::nullopt},
      {ch('Q'), std::nullopt},
      {ch('M'), std::nullopt},
      {key(Key::Other), std::nullopt},
      {key(Key::Enter), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(keys.action_for(c.key)), shown(c.action)) << c.key;

  EXPECT_THAT(keys.key_names(Action::cursor_down), ElementsAre("j", "Down"));
  EXPECT_THAT(keys.key_names(Action::quit), ElementsAre("q")) << "Ctrl-c is no file's";
  EXPECT_TRUE(keys.key_names(Action::suspend).empty());
  for (const Action action : all_actions()) {
    // Ctrl-z reaches suspend through action_for but is not among its listed keys, so suspend would
    // fail the check below.
    if (action == Action::suspend) continue;
    EXPECT_FALSE(keys.keys_of(action).empty()) << action_name(action) << " has a key";
  }
  EXPECT_EQ(default_bindings(), keys);
}

// The line defaults to 1 for cases in which no error message depends on it.
prefs::KeyEntry entry(const char* action, std::vector<std::string> keys, int line = 1) {
  return prefs::KeyEntry{action, std::move(keys), line};
}

TEST(ResolveBindings, AFileReplacesAnActionsKeysAndTakesItsKeysFromTheDefaults) {
  struct Probe {
    KeyEvent key;
    std::optional<Action> action;
  };
  struct Case {
    const char* name;
    prefs::KeyEntries entries;
    std::vector<Probe> probes;
  };
  // An entry replaces the whole key list of its action and takes the keys it names from their
  // default owners. With chart given s, symbol keeps / and chart loses c. Swapping j and k is no
  // clash, since each entry takes a default key and not one another entry names. Alt-s given to
  // heatmap wins over symbol's s, which still answers to s and Ctrl-s.
  const Case cases[] = {
      {"nothing_changed", {}, {{ch('j'), Action::cursor_down}, {ch('J'), std::nullopt}}},
      {"own_keys_replace_the_defaults",
       {entry("cursor_down", {"J", "n"})},
       {{ch('J'), Action::cursor_down},
        {ch('n'), Action::cursor_down},
        {ch('j'), std::nullopt},
        {key(Key::Down), std::nullopt},
        {ch('k'), Action::cursor_up}}},
      {"a_default_key_moves_to_the_action_named",
       {entry("chart", {"s"})},
       {{ch('s'), Action::chart},
        {ch('s', Mod::Alt), std::nullopt},  // taken as named, and gone from symbol
        {ch('/'), Action::symbol},
        {ch('c'), std::nullopt}}},
      {"keys_swapped",
       {entry("cursor_down", {"k"}, 1), entry("cursor_up", {"j"}, 2)},
       {{ch('k'), Action::cursor_down}, {ch('j'), Action::cursor_up}}},
      {"a_modified_key_beats_a_lenient_default",
       {entry("heatmap", {"Alt-s"})},
       {{ch('s', Mod::Alt), Action::heatmap},
        {ch('s'), Action::symbol},
        {ch('s', Mod::Control), Action::symbol}}},
      {"space_rebound_from_the_replay",
       {entry("chart", {"Space"})},
       {{ch(' '), Action::chart}, {ch('>'), Action::replay_faster}}},
      {"an_empty_list_unbinds",
       {entry("quit", {})},
       {{ch('q'), std::nullopt}, {ch('c', Mod::Control), Action::quit}}},
      {"the_same_key_twice_in_one_entry_is_one_key",
       {entry("walls", {"W", "W"})},
       {{ch('W'), Action::walls}, {ch('w'), std::nullopt}}},
      {"suspend_takes_more_keys",
       {entry("suspend", {"Z"})},
       {{ch('Z'), Action::suspend}, {ch('z', Mod::Control), Action::suspend}}},
  };
  for (const auto& c : cases) {
    const auto keys = resolve_bindings(c.entries);
    // ASSERT returns from the test on failure, so the lookups below do not dereference a result
    // that holds an error.
    ASSERT_TRUE(keys.ok()) << c.name << ": " << keys.error().describe();
    for (const auto& probe : c.probes) {
      EXPECT_EQ(shown(keys->action_for(probe.key)), shown(probe.action))
          << c.name << ": " << probe.key;
    }
  }
  // Losing one key leaves an action its other defaults: cursor_up gives up k and keeps Up. The
  // names come back in the entry's order.
  const auto moved = resolve_bindings({entry("cursor_down", {"k", "Down"})});
  ASSERT_TRUE(moved.ok());
  EXPECT_THAT(moved->key_names(Action::cursor_down), ElementsAre("k", "Down"));
  EXPECT_THAT(moved->key_names(Action::cursor_up), ElementsAre("Up"));
}

TEST(ResolveBindings, RefusesWhatCannotBeMeantNamingTheLine) {
  struct Case {
    prefs::KeyEntries entries;
    std::string error;
  };
  // The whole message is compared, so its wording is fixed here. A quoted key has its escape byte
  // spelled out as \x1b, which keeps it from acting on a terminal, and 60 letters are cut to 40
  // plus dots. A clash is reported on the later line and cites the earlier one. Ctrl-c is refused
  // even for quit, and nine keys exceed the limit of eight.
  const Case cases[] = {
      {{entry("chrat", {"x"}, 3)}, "line 3: unknown action 'chrat'"},
      {{entry("chart", {"x", "Home"}, 4)}, "line 4: unknown key 'Home'"},
      {{entry("chart", {"x\x1b[2J"}, 4)}, "line 4: unknown key 'x\\x1b[2J'"},
      {{entry("chart", {std::string(60, 'y')}, 2)},
       "line 2: unknown key '" + std::string(40, 'y') + "...'"},
      {{entry("chart", {"x"}, 2), entry("heatmap", {"y", "x"}, 7)},
       "line 7: key 'x' is bound already on line 2"},
      {{entry("chart", {"x"}, 2), entry("chart", {"y"}, 5)},
       "line 5: chart is bound already on line 2"},
      {{entry("chart", {"Ctrl-c"}, 6)}, "line 6: Ctrl-c always quits and cannot be bound"},
      {{entry("quit", {"ctrl-C"}, 6)}, "line 6: Ctrl-c always quits and cannot be bound"},
      {{entry("help", {"Ctrl-z"}, 8)}, "line 8: Ctrl-z always suspends and cannot be bound"},
      {{entry("alert", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 9)},
       "line 9: alert takes at most 8 keys"},
  };
  for (const auto& c : cases) {
    const auto keys = resolve_bindings(c.entries);
    ASSERT_FALSE(keys.ok()) << c.error;
    EXPECT_EQ(keys.error().describe(), c.error);
  }
}

TEST(KeyHints, ShowEachActionsFirstKeyAndLeaveOutTheUnbound) {
  // Ties the constant to what key_hints builds, so a change to a default first key must be made in
  // both.
  EXPECT_EQ(key_hints(default_bindings()), default_key_hints);
  struct Case {
    prefs::KeyEntries entries;
    std::string hints;
  };
  // The two depth keys share one hint: Up and - give "↑/- depth", a missing depth_less leaves "+
  // depth", and with both unbound the hint is dropped. Symbol shows S, the first of its two keys.
  const Case cases[] = {
      {{{"depth_more", {"Up"}, 1}, {"symbol", {"S", "/"}, 2}, {"quit", {"Ctrl-q"}, 3}},
       " ↑/- depth │ S symbol │ l luld │ c chart │ o settings │ ? help │ Ctrl-q quit"},
      {{{"depth_less", {}, 1}, {"luld", {}, 2}, {"help", {"F"}, 3}},
       " + depth │ / symbol │ c chart │ o settings │ F help │ q quit"},
      {{{"depth_more", {}, 1}, {"depth_less", {}, 2}},
       " / symbol │ l luld │ c chart │ o settings │ ? help │ q quit"},
  };
  for (const auto& c : cases) {
    const auto keys = resolve_bindings(c.entries);
    ASSERT_TRUE(keys.ok()) << keys.error().describe();
    EXPECT_EQ(key_hints(*keys), c.hints);
  }

  // A frame shows the session's own.
  TuiState state = make_state("AAPL", 5, false, false);
  // Dereferenced without a check because the loop above has already resolved these entries.
  state.keys = *resolve_bindings(cases[1].entries);
  // One builder makes all three copies, so hints kept from an earlier frame would show as a
  // mismatch.
  FrameBuilder frame;
  EXPECT_EQ(frame.copy(state).book.key_hints, cases[1].hints);
  // Bindings changed between frames are not shown with the last ones' hints.
  state.keys = *resolve_bindings(cases[0].entries);
  EXPECT_EQ(frame.copy(state).book.key_hints, cases[0].hints);
  state.keys = default_bindings();
  EXPECT_EQ(frame.copy(state).book.key_hints, default_key_hints);
}

}  // namespace
}  // namespace ladderscope::tui
