#include <memory>
#include <utility>

#include "tui/state.hpp"

namespace ladderscope::tui {

TuiState make_state(std::string symbol, std::size_t depth, bool show_luld, bool show_chart) {
  TuiState state;
  state.alerts = make_guarded<AlertEngine>();
  state.alerts->value.begin_symbol(symbol);
  state.book = make_guarded<L2Book>(std::move(symbol));
  state.metrics = make_guarded<MetricsTracker>();
  state.depth = make_atomic<std::size_t>(depth);
  state.connected = make_atomic(false);
  state.trades = make_guarded<std::deque<TradeUpdate>>();
  state.volume = make_guarded<double>(0.0);
  state.vwap = make_guarded<double>(0.0);
  state.company = make_guarded<std::optional<CompanyInfo>>();
  state.limit_up = make_guarded<double>(0.0);
  state.limit_down = make_guarded<double>(0.0);
  state.luld_active = make_atomic(false);
  state.show_luld = make_atomic(show_luld);
  state.show_chart = make_atomic(show_chart);
  state.price_history = make_guarded<std::deque<double>>();
  state.depth_status = make_guarded<std::string>();
  state.last_depth_at = make_atomic<std::int64_t>(0);
  state.last_trade_at = make_atomic<std::int64_t>(0);
  state.size_changes = make_guarded<SizeChangeTracker>();
  state.tape_delta = make_atomic<std::int64_t>(0);
  state.toggles = make_toggles();
  state.wake = std::make_shared<async::WakeSignal>();
  return state;
}

BookToggles make_toggles() {
  return BookToggles{make_atomic(false), make_atomic(false), make_atomic(false),
                     make_atomic<std::int64_t>(0), make_atomic(false)};
}

std::int64_t steady_nanoseconds(std::chrono::steady_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace ladderscope::tui
