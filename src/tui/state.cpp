#include <memory>
#include <utility>

#include "tui/state.hpp"

namespace ladderscope::tui {

TuiState make_state(std::string symbol, std::size_t depth, bool show_luld, bool show_chart) {
  TuiState state;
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
  state.wake = std::make_shared<async::WakeSignal>();
  return state;
}

}  // namespace ladderscope::tui
