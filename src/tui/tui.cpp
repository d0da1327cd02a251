// The UI loop: one frame at least every 100 ms and after every key, keys dispatched by
// the current mode, until a key leaves with an action.
#include "tui/tui.hpp"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <utility>

#include "term/terminal.hpp"
#include "tui/frame.hpp"
#include "tui/keys.hpp"
#include "market/tape.hpp"
#include "tui/settings_save.hpp"

namespace ladderscope::tui {
namespace {

void toggle(const SharedAtomic<bool>& flag) {
  if (flag) store_relaxed(flag, !load_relaxed(flag));
}

// Applies what a key asked for to the shared state; the action when the key leaves.
std::optional<TuiAction> apply(KeyEffect& effect, const TuiState& state, FrameProcedure& frame) {
  if (const auto* move = std::get_if<MoveCursor>(&effect)) {
    frame.move_cursor(move->move);
  } else if (std::holds_alternative<ToggleCumulative>(effect)) {
    toggle(state.toggles.cumulative);
  } else if (std::holds_alternative<ToggleWalls>(effect)) {
    toggle(state.toggles.walls);
  } else if (std::holds_alternative<ToggleChanges>(effect)) {
    toggle(state.toggles.changes);
  } else if (std::holds_alternative<CycleTapeFilter>(effect)) {
    if (state.toggles.tape_filter) {
      store_relaxed(state.toggles.tape_filter,
                    next_tape_filter(load_relaxed(state.toggles.tape_filter)));
    }
  } else if (std::holds_alternative<ToggleAggressor>(effect)) {
    toggle(state.toggles.aggressor);
  } else if (const auto* set = std::get_if<SetDepth>(&effect)) {
    store_relaxed(state.depth, set->depth);
  } else if (std::holds_alternative<ToggleChart>(effect)) {
    store_relaxed(state.show_chart, !load_relaxed(state.show_chart));
  } else if (std::holds_alternative<ToggleLuld>(effect)) {
    store_relaxed(state.show_luld, !load_relaxed(state.show_luld));
  } else if (const auto* save = std::get_if<SaveSettings>(&effect)) {
    return confirm_settings(save->form, save->port);
  } else if (auto* leave = std::get_if<Leave>(&effect)) {
    return std::move(leave->action);
  }
  return std::nullopt;
}

Result<TuiAction> loop(term::Terminal& terminal, const TuiState& state,
                       std::chrono::milliseconds frame_interval) {
  Mode mode = Normal{};
  FrameProcedure frame;
  terminal.input().name_arrows(true);
  while (true) {
    const Status drawn =
        terminal.draw([&](term::Buffer& buffer) { frame.draw(state, mode, buffer); });
    if (!drawn) return Error("cannot draw the screen", drawn.error());

    auto key = terminal.input().next(frame_interval);
    if (!key) return Error("cannot read the keyboard", key.error());
    if (!*key) continue;  // time-out, resize or a non-key event: just redraw

    const KeyContext context{
        .depth = load_relaxed(state.depth),
        .max_depth = state.max_depth,
        .opening_form = std::holds_alternative<Normal>(mode) ? opening_form(state) : Settings{},
        .cursor_on = frame.cursor().has_value(),
    };
    KeyResult result = handle_key(std::move(mode), **key, context);
    mode = std::move(result.mode);
    if (auto action = apply(result.effect, state, frame)) return std::move(*action);
  }
}

}  // namespace

Result<TuiAction> run(TuiState state) {
  return run(std::move(state), STDIN_FILENO, STDOUT_FILENO);
}

Result<TuiAction> run(TuiState state, int in_fd, int out_fd) {
  return run(std::move(state), in_fd, out_fd, default_frame_interval);
}

Result<TuiAction> run(TuiState state, int in_fd, int out_fd,
                      std::chrono::milliseconds frame_interval) {
  auto terminal = term::Terminal::open(in_fd, out_fd);
  if (!terminal) return Error("cannot open the terminal", terminal.error());
  Result<TuiAction> result = loop(**terminal, state, frame_interval);
  // The terminal goes back to the user on every way out; failing that wins over the result.
  if (Status restored = (*terminal)->restore(); !restored) return restored.error();
  return result;
}

}  // namespace ladderscope::tui
