// What one feed session shares with the UI: the items the forwarding tasks write and the
// frame reads, each behind its own lock or atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "async/shared_state.hpp"
#include "async/wake_signal.hpp"
#include "feed/records.hpp"
#include "market/book.hpp"
#include "market/metrics.hpp"

namespace ladderscope::tui {

// Everything one feed session shares with the UI, plus the connection settings the settings
// form starts from. The shared items are written by the session's forwarding tasks while
// the UI reads them; the UI alone writes `depth`, `show_luld` and `show_chart`.
struct TuiState {
  SharedGuarded<L2Book> book;
  SharedGuarded<MetricsTracker> metrics;
  SharedAtomic<std::size_t> depth;  // price levels shown per side
  SharedAtomic<bool> connected;
  SharedGuarded<std::deque<TradeUpdate>> trades;  // oldest first
  SharedGuarded<double> volume;
  SharedGuarded<double> vwap;
  SharedGuarded<std::optional<CompanyInfo>> company;
  SharedGuarded<double> limit_up;
  SharedGuarded<double> limit_down;
  SharedAtomic<bool> luld_active;
  SharedAtomic<bool> show_luld;
  SharedAtomic<bool> show_chart;
  SharedGuarded<std::deque<double>> price_history;  // trade prices, oldest first
  SharedGuarded<std::string> depth_status;          // empty when there is nothing to report
  // Raised by the forwarding tasks after each change, so that the UI paints it without
  // waiting for its tick. A writer that does not raise it is still shown at the next tick.
  std::shared_ptr<async::WakeSignal> wake;

  std::string host;
  std::uint16_t port = 0;
  std::string api_key;  // empty when none
  std::string protocol;
  std::string remote;
  std::string quic_url;
  std::size_t max_depth = 0;  // the largest depth + may reach
};

// Fresh shared state for `symbol`, as a session creates it: empty book and lists, 0.0
// figures, no company, not connected, band inactive. The settings texts are left empty.
TuiState make_state(std::string symbol, std::size_t depth, bool show_luld, bool show_chart);

}  // namespace ladderscope::tui
