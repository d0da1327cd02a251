/*
 * Creates the UI's shared state and converts its view toggles to and from the start-up views of
 * the preferences. The toggles are shared atomics that may be absent, so reading them back checks
 * each pointer before loading it.
 */
#include <memory>
#include <utility>

#include "tui/state.hpp"

namespace ladderscope::tui {

// `band_link`, `replay` and `save_views` stay empty here, and `toggles` starts from an empty
// StartViews.
TuiState make_state(std::string symbol, std::size_t depth, bool show_luld, bool show_chart) {
  TuiState state;
  state.alerts = make_guarded<AlertEngine>();
  // Must come before the next line, which moves `symbol` away.
  state.alerts->value.begin_symbol(symbol);
  state.market = session::make_market(std::move(symbol));
  state.connected = make_atomic(false);
  state.depth = make_atomic<std::size_t>(depth);
  state.show_luld = make_atomic(show_luld);
  state.show_chart = make_atomic(show_chart);
  state.toggles = make_toggles();
  state.wake = std::make_shared<async::WakeSignal>();
  return state;
}

// The values are matched to the members of BookToggles by position. Several neighbours share a
// type, so two swapped lines would still compile; keep both orders in step.
BookToggles make_toggles(const prefs::StartViews& start) {
  const HeatGrid grid;
  return BookToggles{
      make_atomic(start.cumulative.value_or(false)),
      make_atomic(start.walls.value_or(false)),
      make_atomic(start.size_changes.value_or(false)),
      make_atomic<std::int64_t>(start.tape_filter.value_or(0)),
      make_atomic(start.aggressor.value_or(false)),
      make_atomic(start.heatmap.value_or(false)),
      make_atomic<std::int64_t>(start.heat_interval_ms.value_or(grid.interval.count())),
      make_atomic(start.heat_grouping.value_or(grid.grouping)),
      make_atomic(start.volume_at_price.value_or(false))};
}

prefs::StartViews views_of(const BookToggles& toggles) {
  // A toggle that was never created gives nullopt, which stays distinct from one that is switched
  // off.
  const auto flag = [](const SharedAtomic<bool>& toggle) {
    return toggle ? std::optional<bool>(load_relaxed(toggle)) : std::nullopt;
  };
  prefs::StartViews views;
  views.cumulative = flag(toggles.cumulative);
  views.walls = flag(toggles.walls);
  views.size_changes = flag(toggles.changes);
  if (toggles.tape_filter) views.tape_filter = load_relaxed(toggles.tape_filter);
  views.aggressor = flag(toggles.aggressor);
  views.heatmap = flag(toggles.heatmap);
  // Goes through heat_grid, so the interval and grouping are filled in even when their toggles are
  // absent.
  const HeatGrid grid = heat_grid(toggles);
  views.heat_interval_ms = grid.interval.count();
  views.heat_grouping = grid.grouping;
  views.volume_at_price = flag(toggles.volume_at_price);
  return views;
}

HeatGrid heat_grid(const BookToggles& toggles) {
  HeatGrid grid;
  if (toggles.heat_interval_ms)
    grid.interval = std::chrono::milliseconds(load_relaxed(toggles.heat_interval_ms));
  if (toggles.heat_grouping) grid.grouping = load_relaxed(toggles.heat_grouping);
  return grid;
}

}  // namespace ladderscope::tui
