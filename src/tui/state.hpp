// What one feed session shares with the UI: the items the forwarding tasks write and the
// frame reads, each behind its own lock or atomic.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "alerts/alert_engine.hpp"
#include "async/shared_state.hpp"
#include "async/wake_signal.hpp"
#include "feed/records.hpp"
#include "market/book.hpp"
#include "market/book_reading.hpp"
#include "market/metrics.hpp"
#include "market/size_changes.hpp"

namespace ladderscope::tui {

struct ReplayControl;

// How the book is read, toggled by keys. The symbol loop keeps one set for the whole run and
// hands it to every session, so a symbol switch keeps them.
struct BookToggles {
  SharedAtomic<bool> cumulative;  // cumulative sizes instead of sizes per level
  SharedAtomic<bool> walls;       // mark unusually large levels
  SharedAtomic<bool> changes;     // show each level's latest size change
  // The tape: the smallest print listed (0 for all), prints coloured by their aggressor.
  SharedAtomic<std::int64_t> tape_filter;
  SharedAtomic<bool> aggressor;
};

BookToggles make_toggles();

// Steady-clock time in nanoseconds, as the arrival times below hold it; 0 means never.
std::int64_t steady_nanoseconds(std::chrono::steady_clock::time_point time);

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
  // Arrival of the newest depth record and of the newest trade (steady_nanoseconds; 0 none).
  SharedAtomic<std::int64_t> last_depth_at;
  SharedAtomic<std::int64_t> last_trade_at;
  // Follows the book record by record; locked after the book, never before it.
  SharedGuarded<SizeChangeTracker> size_changes;
  // Buy volume minus sell volume of this session's prints.
  SharedAtomic<std::int64_t> tape_delta;
  BookToggles toggles;
  // The run's alert rules, fed by the forwarding tasks; the UI adds rules and takes firings.
  SharedGuarded<AlertEngine> alerts;
  double wall_factor = default_wall_factor;
  // Raised by the forwarding tasks after each change, so that the UI paints it without
  // waiting for its tick. A writer that does not raise it is still shown at the next tick.
  std::shared_ptr<async::WakeSignal> wake;
  // Only while replaying a recording: its speed and pause, and what the title shows of it.
  std::shared_ptr<ReplayControl> replay;

  std::string host;
  std::uint16_t port = 0;
  std::string api_key;  // empty when none
  std::string protocol;
  std::string remote;
  std::string quic_url;
  std::size_t max_depth = 0;  // the largest depth + may reach
};

// Fresh shared state for `symbol`, as a session creates it: empty book and lists, 0.0
// figures, no company, not connected, band inactive, nothing arrived yet, every toggle off,
// no alert rules.
// The settings texts are left empty.
TuiState make_state(std::string symbol, std::size_t depth, bool show_luld, bool show_chart);

}  // namespace ladderscope::tui
