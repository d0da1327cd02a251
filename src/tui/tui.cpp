// The UI loop: a frame soon after data, a key or a resize changed what it shows (at most 60 a
// second), a look at least every 100 ms, keys dispatched by the current mode, until a key
// leaves with an action. A look that finds nothing changed paints nothing.
#include "tui/tui.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "alerts/rate_limit.hpp"
#include "async/wake_signal.hpp"
#include "escape.hpp"
#include "market/tape.hpp"
#include "term/terminal.hpp"
#include "tui/change_stamp.hpp"
#include "tui/frame.hpp"
#include "tui/frame_pacer.hpp"
#include "tui/keys.hpp"
#include "tui/replay_view.hpp"
#include "tui/settings_save.hpp"

namespace ladderscope::tui {
namespace {

void toggle(const SharedAtomic<bool>& flag) {
  if (flag) store_relaxed(flag, !load_relaxed(flag));
}

// Cuts the session's history as the toggles say; a grid it already has is kept.
void regrid(const TuiState& state) {
  std::lock_guard lock(state.market->mutex);
  state.market->value.history.regrid(heat_grid(state.toggles));
}

// The views on screen now become the start-up views; the banner line says how that went.
void save_views(const TuiState& state, FrameBuilder& frame) {
  const auto now = std::chrono::steady_clock::now();
  if (!state.save_views) {
    frame.show_notice("Start-up views not written: there is no place for a preferences file", true,
                      now);
    return;
  }
  prefs::StartViews views = views_of(state.toggles);
  views.chart = load_relaxed(state.show_chart);
  views.luld = load_relaxed(state.show_luld);
  views.wall_factor = state.wall_factor;
  const Status saved = state.save_views(views);
  if (saved) {
    frame.show_notice("Start-up views written to the preferences file", false, now);
  } else {
    frame.show_notice("Start-up views not written: " + escape_controls(saved.error().describe()),
                      true, now);
  }
}

// Applies what a key asked for to the shared state; the action when the key leaves.
std::optional<TuiAction> apply(KeyEffect& effect, const TuiState& state, FrameBuilder& frame) {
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
  } else if (std::holds_alternative<ToggleHeatmap>(effect)) {
    toggle(state.toggles.heatmap);
  } else if (std::holds_alternative<ToggleVolumeAtPrice>(effect)) {
    toggle(state.toggles.volume_at_price);
  } else if (const auto* scale = std::get_if<ScaleHeatInterval>(&effect)) {
    if (state.toggles.heat_interval_ms) {
      const auto now = heat_grid(state.toggles).interval;
      store_relaxed(
          state.toggles.heat_interval_ms,
          static_cast<std::int64_t>((scale->longer ? doubled(now) : halved(now)).count()));
      regrid(state);
    }
  } else if (std::holds_alternative<CycleHeatGrouping>(effect)) {
    if (state.toggles.heat_grouping) {
      store_relaxed(state.toggles.heat_grouping, next_grouping(heat_grid(state.toggles).grouping));
      regrid(state);
    }
  } else if (std::holds_alternative<SaveViews>(effect)) {
    save_views(state, frame);
  } else if (auto* alert = std::get_if<AddAlert>(&effect)) {
    if (state.alerts) {
      std::lock_guard lock(state.alerts->mutex);
      state.alerts->value.add(std::move(alert->rule));
    }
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

// The wake signal of the running loop, raised by SIGWINCH: a resize paints at once instead of
// at the next tick. raise() is an atomic exchange and a write(), both safe in a handler.
std::atomic<async::WakeSignal*> resize_wake{nullptr};

void on_resize(int) {
  term::note_resize();
  if (async::WakeSignal* wake = resize_wake.load()) wake->raise();
}

// Raises `wake` on every resize while it lives; the previous handler comes back after.
class ResizeWake {
 public:
  explicit ResizeWake(async::WakeSignal* wake) : active_(wake != nullptr) {
    if (!active_) return;
    resize_wake.store(wake);
    struct sigaction action {};
    action.sa_handler = on_resize;
    action.sa_flags = SA_RESTART;  // other threads' calls go on; the loop's poll() still wakes
    sigemptyset(&action.sa_mask);
    active_ = ::sigaction(SIGWINCH, &action, &previous_) == 0;
  }
  ~ResizeWake() {
    if (active_) ::sigaction(SIGWINCH, &previous_, nullptr);
    resize_wake.store(nullptr);
  }
  ResizeWake(const ResizeWake&) = delete;
  ResizeWake& operator=(const ResizeWake&) = delete;

 private:
  bool active_;
  struct sigaction previous_ {};
};

// Rings the bell once for the alerts fired since the last look (at most once a second: a
// flood is one ring, not one per frame) and shows the latest in the banner.
Status announce_alerts(term::Terminal& terminal, const TuiState& state, FrameBuilder& frame,
                       RateGate& bell) {
  if (!state.alerts) return {};
  std::vector<AlertFiring> fired;
  {
    std::lock_guard lock(state.alerts->mutex);
    fired = state.alerts->value.take_unseen();
  }
  if (fired.empty()) return {};
  const auto now = std::chrono::steady_clock::now();
  frame.show_alert(fired.back(), now);
  if (!bell.admit(now)) return {};
  if (Status rang = terminal.bell(); !rang) return Error("cannot ring the bell", rang.error());
  return {};
}

// Draws a frame unless nothing it shows changed since the last one; whether it drew.
Result<bool> paint_if_changed(term::Terminal& terminal, const TuiState& state, const Mode& mode,
                              FrameBuilder& frame, RedrawCheck& check) {
  // Asked of the kernel only after a resize signal: an idle look makes no system call for it.
  const auto size = terminal.size_since_resize();
  // Without a size the draw below fails and says why.
  const auto banner = frame.banner_number(std::chrono::steady_clock::now());
  if (size && !check.needs_frame(state, mode, *size, frame.cursor(), banner)) return false;
  const Status drawn =
      terminal.draw([&](term::Buffer& buffer) { frame.draw(state, mode, buffer); });
  if (!drawn) {
    check.forget();
    return Error("cannot draw the screen", drawn.error());
  }
  return true;
}

// Stops until continued, then paints the whole screen again at the next look.
Status suspend(term::Terminal& terminal, RedrawCheck& check) {
  check.forget();
  if (Status resumed = terminal.suspend(); !resumed)
    return Error("cannot take the terminal back", resumed.error());
  return {};
}

// How long to wait for a key or the wake signal: until the pacer's deadline.
FramePacer::Clock::duration wait_until(FramePacer::Clock::time_point deadline) {
  return std::max(deadline - FramePacer::Clock::now(), FramePacer::Clock::duration::zero());
}

Result<TuiAction> loop(term::Terminal& terminal, const TuiState& state,
                       std::chrono::milliseconds frame_interval) {
  Mode mode = Normal{};
  FrameBuilder frame;
  RedrawCheck check;
  FramePacer pacer(frame_interval);
  RateGate bell;
  if (state.theme.depth) terminal.set_color_depth(*state.theme.depth);
  frame.set_color_depth(terminal.color_depth());
  // A new session's history takes the grid the run's toggles carry over.
  regrid(state);
  async::WakeSignal* wake = state.wake.get();
  const int wake_fd = wake ? wake->fd() : -1;
  const ResizeWake resizes(wake);
  terminal.input().name_arrows(true);
  if (state.mouse) {
    if (Status on = terminal.enable_mouse(); !on)
      return Error("cannot turn the mouse on", on.error());
  }
  while (true) {
    if (state.replay && state.replay->goes_on.exchange(false)) {
      ReadLock lock(state.market->mutex);
      return TuiAction(SwitchSymbol{state.market->value.book.symbol()});
    }
    const auto now = FramePacer::Clock::now();
    if (pacer.due(now)) {
      // Lowered before the state is read, so that a change after the read wakes us again.
      if (wake) wake->lower();
      if (Status announced = announce_alerts(terminal, state, frame, bell); !announced)
        return announced.error();
      const auto painted = paint_if_changed(terminal, state, mode, frame, check);
      if (!painted) return painted.error();
      pacer.checked(now, *painted);
    }

    // Once a look is coming, more wake-ups would add nothing: a flood of changes costs one
    // wake-up per frame.
    const int wake_on = pacer.requested() ? -1 : wake_fd;
    auto key = terminal.input().next(wait_until(pacer.deadline()), wake_on);
    if (!key) return Error("cannot read the keyboard", key.error());
    if (terminal.stop_requested()) {  // SIGTSTP from outside
      if (Status resumed = suspend(terminal, check); !resumed) return resumed.error();
      pacer.request();
      if (!*key) continue;
    }
    if (!*key) {  // a change, the deadline, or a non-key event (a resize): look again
      pacer.request();
      continue;
    }

    if ((*key)->is_mouse()) {  // Normal mode's alone: a pop-up stays as it is
      if (std::holds_alternative<Normal>(mode)) frame.mouse(**key);
      pacer.request();
      continue;
    }
    if (state.replay && std::holds_alternative<Normal>(mode)) {
      state.replay->set_notice({});
      if (replay_key(*state.replay, **key, state.keys)) {
        pacer.request();
        continue;
      }
    }
    const KeyContext context{
        .depth = load_relaxed(state.depth),
        .max_depth = state.max_depth,
        .opening_form = std::holds_alternative<Normal>(mode) ? opening_form(state) : Settings{},
        .cursor_on = frame.cursor().has_value(),
        .keys = &state.keys,
    };
    KeyResult result = handle_key(std::move(mode), **key, context);
    mode = std::move(result.mode);
    if (state.replay) keep_to_recorded(*state.replay, result.effect);
    if (std::holds_alternative<Suspend>(result.effect)) {
      if (Status resumed = suspend(terminal, check); !resumed) return resumed.error();
      pacer.request();
      continue;
    }
    if (auto action = apply(result.effect, state, frame)) return std::move(*action);
    pacer.request();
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
