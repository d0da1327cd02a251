/*
 * Builds what a running replay adds to the book's title, and turns keys and symbol switches into
 * changes on the ReplayControl. Keys are first resolved to an Action through the bindings, so the
 * code here never sees which key was pressed.
 */
#include "tui/replay_view.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace ladderscope::tui {

using replay::faster;
using replay::slower;
using replay::speed_text;

std::string replay_title(const ReplayControl& control) {
  std::string title = " | REPLAY ";
  // While paused the word takes the speed's place; the speed itself is kept and shows again on
  // resuming.
  title += control.paused.load() ? "PAUSED" : speed_text(control.speed.load());
  // Zero or less leaves the clock out of the title. Otherwise whole seconds are kept:
  // 1'999'999'999 ns counts as second 1.
  if (const std::int64_t played = control.played_unix_ns.load(); played > 0) {
    const std::time_t seconds = static_cast<std::time_t>(played / 1'000'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    title += fmt::format(" {:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
  }
  if (control.ended.load()) title += " | End of replay";
  if (std::string notice = control.notice(); !notice.empty()) title += " | " + notice;
  return title;
}

bool replay_key(ReplayControl& control, const term::KeyEvent& key) {
  return replay_key(control, key, default_bindings());
}

bool replay_key(ReplayControl& control, const term::KeyEvent& key, const KeyBindings& keys) {
  const auto action = keys.action_for(key);
  // False covers both an unbound key and one bound to an action outside the replay, so the caller
  // can still handle it.
  if (!action) return false;
  switch (*action) {
    case Action::replay_pause:
      control.paused.store(!control.paused.load());
      return true;
    case Action::replay_faster:
      control.speed.store(faster(control.speed.load()));
      return true;
    case Action::replay_slower:
      control.speed.store(slower(control.speed.load()));
      return true;
    default:
      return false;
  }
}

void keep_to_recorded(ReplayControl& control, KeyEffect& effect) {
  const auto* leave = std::get_if<Leave>(&effect);
  const auto* to = leave ? std::get_if<SwitchSymbol>(&leave->action) : nullptr;
  if (!to) return;
  if (std::find(control.symbols.begin(), control.symbols.end(), to->symbol) !=
      control.symbols.end()) {
    return;
  }
  // `to` points into `effect`, so the notice has to be built before the effect is overwritten.
  control.set_notice("No recording of " + to->symbol);
  effect = NoEffect{};
}

}  // namespace ladderscope::tui
