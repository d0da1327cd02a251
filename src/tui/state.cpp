#include <memory>
#include <utility>

#include "tui/state.hpp"

namespace ladderscope::tui {

TuiState make_state(std::string symbol, std::size_t depth, bool show_luld, bool show_chart) {
  TuiState state;
  state.alerts = make_guarded<AlertEngine>();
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

BookToggles make_toggles() {
  const HeatGrid grid;
  return BookToggles{make_atomic(false),
                     make_atomic(false),
                     make_atomic(false),
                     make_atomic<std::int64_t>(0),
                     make_atomic(false),
                     make_atomic(false),
                     make_atomic<std::int64_t>(grid.interval.count()),
                     make_atomic(grid.grouping),
                     make_atomic(false)};
}

HeatGrid heat_grid(const BookToggles& toggles) {
  HeatGrid grid;
  if (toggles.heat_interval_ms)
    grid.interval = std::chrono::milliseconds(load_relaxed(toggles.heat_interval_ms));
  if (toggles.heat_grouping) grid.grouping = load_relaxed(toggles.heat_grouping);
  return grid;
}

}  // namespace ladderscope::tui
