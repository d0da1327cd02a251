/*
 * Turns the current bindings into text for the help's two columns and for the hint line. The help
 * is planned as tables of slots, each an action with a range of its keys; rows_of walks a plan,
 * row_keys fetches each slot's keys in the order bound, and shown_key makes them text. Both
 * results are built afresh on each call, so a changed binding shows at the next one.
 */
#include "tui/key_help.hpp"

#include <cstddef>
#include <limits>

namespace ladderscope::tui {
namespace {

using term::Key;

// Means "to the end": as a count it is larger than any index offset row_keys compares it with.
constexpr std::size_t all = std::numeric_limits<std::size_t>::max();

// Some of an action's keys: `count` of them from the `first`.
struct Slot {
  Action action;
  std::size_t first = 0;
  std::size_t count = all;
};

struct RowPlan {
  std::vector<Slot> slots;
  std::string_view description;
  bool dropped_when_empty = false;
};

std::vector<std::string> row_keys(const KeyBindings& keys, const std::vector<Slot>& slots) {
  std::vector<std::string> out;
  for (const Slot& slot : slots) {
    const auto bound = keys.keys_of(slot.action);
    // Subtracts `first` from i instead of adding it to `count`, since 1 + all would wrap to 0 and
    // show nothing. i starts at `first`, so the difference can't go below zero. A `first` past the
    // last key adds nothing.
    for (std::size_t i = slot.first; i < bound.size() && i - slot.first < slot.count; ++i)
      out.push_back(shown_key(bound[i]));
  }
  return out;
}

std::vector<HelpRow> rows_of(const KeyBindings& keys, const std::vector<RowPlan>& plans) {
  std::vector<HelpRow> rows;
  for (const RowPlan& plan : plans) {
    auto shown = row_keys(keys, plan.slots);
    if (shown.empty() && plan.dropped_when_empty) continue;
    // Only the view is copied, so a description must outlive the rows; the literals in help_rows
    // do.
    rows.push_back(HelpRow{std::move(shown), plan.description});
  }
  return rows;
}

RowPlan one(Action action, std::string_view description) {
  return RowPlan{{Slot{action}}, description};
}

RowPlan two(Action a, Action b, std::string_view description) {
  return RowPlan{{Slot{a}, Slot{b}}, description};
}

// The first key of `action`, shown; empty when it has none.
std::string first_key(const KeyBindings& keys, Action action) {
  const auto bound = keys.keys_of(action);
  return bound.empty() ? std::string() : shown_key(bound.front());
}

}  // namespace

std::string shown_key(const term::KeyEvent& key) {
  // An arrow gets its sign only without modifiers; with one it goes to key_name like other keys.
  if (key.mods == term::Mod::None) {
    switch (key.key) {
      case Key::Down:
        return "↓";
      case Key::Up:
        return "↑";
      case Key::Left:
        return "←";
      case Key::Right:
        return "→";
      default:
        break;
    }
  }
  return key_name(key);
}

HelpRows help_rows(const KeyBindings& keys) {
  // Row order here is the order on screen.
  const std::vector<RowPlan> first{
      one(Action::symbol, "Change symbol"),
      one(Action::depth_more, "Increase depth"),
      one(Action::depth_less, "Decrease depth"),
      one(Action::luld, "Toggle LULD bands"),
      one(Action::chart, "Toggle price chart"),
      one(Action::settings, "Settings"),
      one(Action::help, "This help"),
      one(Action::quit, "Quit"),
  };
  // The cursor's keys in pairs, down beside up: the letters, then the arrows and any others.
  const std::vector<RowPlan> added{
      one(Action::cumulative, "Cumulative sizes"),
      RowPlan{{Slot{Action::cursor_down, 0, 1}, Slot{Action::cursor_up, 0, 1}},
              "Level cursor down / up"},
      RowPlan{{Slot{Action::cursor_down, 1}, Slot{Action::cursor_up, 1}},
              "Level cursor down / up",
              true},
      two(Action::cursor_bids, Action::cursor_asks, "Cursor to bids / asks"),
      one(Action::cursor_away, "Remove level cursor"),
      one(Action::walls, "Mark large orders"),
      one(Action::size_changes, "Show size changes"),
      one(Action::tape_filter, "Filter prints by size"),
      one(Action::aggressor, "Aggressor colours, delta"),
      one(Action::alert, "Add an alert"),
      one(Action::heatmap, "Depth heatmap"),
      two(Action::heat_interval_shorter, Action::heat_interval_longer, "Heatmap interval / 2, x 2"),
      one(Action::heat_grouping, "Heatmap price step"),
      one(Action::volume_at_price, "Volume at price"),
      one(Action::save_views, "Keep views for start-up"),
  };
  return HelpRows{rows_of(keys, first), rows_of(keys, added)};
}

std::string key_hints(const KeyBindings& keys) {
  std::string out;
  const auto add = [&out](const std::string& key, std::string_view what) {
    if (key.empty()) return;
    // The first hint gets a leading space, later ones the separator.
    out += out.empty() ? " " : " │ ";
    out += key;
    out += ' ';
    out += what;
  };
  const std::string more = first_key(keys, Action::depth_more);
  const std::string less = first_key(keys, Action::depth_less);
  // With both keys bound the hint reads like "+/- depth". With one missing, more + less is just
  // the other key; with neither it is empty and add skips it.
  add(more.empty() || less.empty() ? more + less : more + "/" + less, "depth");
  add(first_key(keys, Action::symbol), "symbol");
  add(first_key(keys, Action::luld), "luld");
  add(first_key(keys, Action::chart), "chart");
  add(first_key(keys, Action::settings), "settings");
  add(first_key(keys, Action::help), "help");
  add(first_key(keys, Action::quit), "quit");
  return out;
}

}  // namespace ladderscope::tui
