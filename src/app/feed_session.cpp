/*
 * Prepares a session's shared state, connects its feed to that state, and runs the blocking UI
 * until the session ends. The UI state and the fold work on the same market, wake signal and
 * alerts. That fixes an order: share_run_items replaces state.alerts, so it has to run before
 * fold_into, which hands the fold the alerts found at that moment.
 */
#include "app/feed_session.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

namespace ladderscope {
namespace asio = boost::asio;

SessionState make_session_state(asio::any_io_executor executor, const std::string& symbol,
                                const Args& args) {
  tui::TuiState ui = tui::make_state(symbol, args.depth, args.luld_enabled, args.chart);
  auto [shutdown, shutdown_watch] = async::make_watch<bool>(std::move(executor), false);
  return SessionState{std::move(ui), std::move(shutdown), std::move(shutdown_watch)};
}

void fill_settings(tui::TuiState& state, const Args& args) {
  state.host = args.host;
  state.port = args.port;
  state.protocol = args.protocol;
  state.remote = args.remote;
  state.quic_url = args.quic_url;
  state.max_depth = static_cast<std::size_t>(args.ibkr_rows);
  state.api_key = args.api_key.value_or("");
  state.wall_factor = args.wall_factor;
}

void share_run_items(tui::TuiState& state, const SessionContext& context,
                     const std::string& symbol) {
  state.toggles = context.toggles;
  state.theme = context.theme;
  state.keys = context.keys;
  state.mouse = context.mouse;
  state.save_views = context.save_views;
  {
    // The history is cut as the run's toggles say, which a switch keeps.
    std::lock_guard lock(state.market->mutex);
    state.market->value.history.regrid(tui::heat_grid(state.toggles));
  }
  state.alerts = context.alerts;
  // The block above has already released the market mutex, so this function never holds both locks
  // and sets no lock order for others to follow.
  std::lock_guard lock(state.alerts->mutex);
  state.alerts->value.begin_symbol(symbol);
}

void fold_into(const tui::TuiState& state, asio::any_io_executor executor, FeedChannels channels,
               FeedTap tap, session::BandForm band_form) {
  session::fold(
      std::move(executor), std::move(channels),
      session::FoldTarget{state.market, state.wake, std::move(tap), state.alerts, band_form});
}

Result<TuiAction> run_ui_then_shut_down(const UiRunner& run_ui, tui::TuiState state,
                                        async::WatchSender<bool> shutdown) {
  auto result = [&]() -> Result<TuiAction> {
    try {
      return run_ui(std::move(state));
    } catch (...) {
      // The signal must still be given; the caller sees the failure unchanged.
      if (shutdown.receiver_count() > 0) shutdown.send(true);
      throw;
    }
  }();
  // The result is already stored, so the UI has returned before the feed tasks are told to stop.
  // With no receiver left there is nobody to tell, and the send is skipped.
  if (shutdown.receiver_count() > 0) shutdown.send(true);
  {
    auto closing = std::move(shutdown);  // closes the watch, waking the waiters again
  }
  return result;
}

}  // namespace ladderscope
