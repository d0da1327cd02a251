#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "alerts/alert_rule.hpp"
#include "term/key.hpp"
#include "tui/key_bindings.hpp"
#include "tui/tui.hpp"
#include "tui/tui_action.hpp"

namespace ladderscope::tui {

// What a key asks the loop to do beyond changing the mode. Key handling itself touches
// nothing shared, so that every key table can be checked without a terminal or a session.
struct NoEffect {
  bool operator==(const NoEffect&) const = default;
};
struct SetDepth {
  std::size_t depth;
  bool operator==(const SetDepth&) const = default;
};
struct ToggleChart {
  bool operator==(const ToggleChart&) const = default;
};
struct ToggleLuld {
  bool operator==(const ToggleLuld&) const = default;
};
// Book reading toggles.
struct ToggleCumulative {
  bool operator==(const ToggleCumulative&) const = default;
};
struct ToggleWalls {
  bool operator==(const ToggleWalls&) const = default;
};
struct ToggleChanges {
  bool operator==(const ToggleChanges&) const = default;
};
// Tape toggles.
struct CycleTapeFilter {
  bool operator==(const CycleTapeFilter&) const = default;
};
struct ToggleAggressor {
  bool operator==(const ToggleAggressor&) const = default;
};
// The heatmap and how it is cut; the traded volume beside the ladder.
struct ToggleHeatmap {
  bool operator==(const ToggleHeatmap&) const = default;
};
struct ScaleHeatInterval {
  bool longer;  // doubled, else halved
  bool operator==(const ScaleHeatInterval&) const = default;
};
struct CycleHeatGrouping {
  bool operator==(const CycleHeatGrouping&) const = default;
};
struct ToggleVolumeAtPrice {
  bool operator==(const ToggleVolumeAtPrice&) const = default;
};
// The views as they are now become the start-up views of the preferences file.
struct SaveViews {
  bool operator==(const SaveViews&) const = default;
};
// A rule typed at the alert prompt, already parsed.
struct AddAlert {
  AlertRule rule;
  bool operator==(const AddAlert&) const = default;
};
struct MoveCursor {
  CursorMove move;
  bool operator==(const MoveCursor&) const = default;
};
// The settings form was confirmed with a valid port: save it, then reload.
struct SaveSettings {
  Settings form;
  std::uint16_t port;
  bool operator==(const SaveSettings&) const = default;
};
// Control-z: stop the program as a terminal's suspend key would, until continued.
struct Suspend {
  bool operator==(const Suspend&) const = default;
};
struct Leave {
  TuiAction action;
  bool operator==(const Leave&) const = default;
};
using KeyEffect =
    std::variant<NoEffect, SetDepth, ToggleChart, ToggleLuld, SaveSettings, Leave, ToggleCumulative,
                 ToggleWalls, ToggleChanges, MoveCursor, CycleTapeFilter, ToggleAggressor, AddAlert,
                 Suspend, ToggleHeatmap, ScaleHeatInterval, CycleHeatGrouping, ToggleVolumeAtPrice,
                 SaveViews>;

// What the key handler reads of the session.
struct KeyContext {
  std::size_t depth;
  std::size_t max_depth;
  Settings opening_form;   // what o opens: the session's settings texts, focus on the first
  bool cursor_on = false;  // a level cursor is shown (Esc removes it)
  const KeyBindings* keys = nullptr;  // Normal mode's keys; the defaults when none
};

// The settings form as o opens it for `state`.
Settings opening_form(const TuiState& state);

struct KeyResult {
  Mode mode;
  KeyEffect effect;
};

// The mode after `key` in `mode`, and what else the key does. Normal mode looks the key up in
// the context's bindings; the prompts, the form and the help take keys as they always did.
KeyResult handle_key(Mode mode, const term::KeyEvent& key, const KeyContext& context);

// The port as typed in the settings form: decimal digits, at most one leading "+",
// 0 to 65535; nothing for anything else (no trimming, no minus sign).
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace ladderscope::tui
