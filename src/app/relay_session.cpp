#include "app/relay_session.hpp"

#include <utility>

#include "app/session_recording.hpp"
#include "relay/quic_client.hpp"

namespace ladderscope {

Result<TuiAction> run_relay_session(const SessionContext& context, const RelaySubscribe& subscribe,
                                    const std::string& url, const std::string& symbol,
                                    const Args& args) {
  const auto& executor = context.executor;
  SessionState session = make_session_state(executor, symbol, args);
  tui::TuiState& state = session.ui;
  share_run_items(state, context, symbol);

  FeedChannels feed =
      subscribe(executor, url, symbol, args.api_key, args.luld_enabled, session.shutdown_watch);
  state.connected = feed.connected;
  const FeedTap tap = record_session(context, symbol, url.starts_with("quic://") ? "quic" : "ws",
                                     feed.connected, std::move(session.shutdown_watch));

  forward_depth(executor, std::move(feed.depth), state.wake, state.book, depth_tracking(state),
                tap);
  forward_trades(executor, std::move(feed.trades), state.wake, state.price_history, state.trades,
                 trade_tracking(state), tap);
  forward_rt_volume(executor, std::move(feed.rt_volume), state.wake, state.volume, state.vwap, tap);
  forward_company(executor, std::move(feed.company), state.wake, state.company, tap);
  forward_depth_status(executor, std::move(feed.depth_status), state.wake, state.depth_status, tap);
  forward_relay_band(executor, std::move(feed.band), state.wake, state.limit_up, state.limit_down,
                     state.luld_active, state.connected, state.alerts, tap);

  fill_settings(state, args);
  return run_ui_then_shut_down(context.run_ui, std::move(session.ui), std::move(session.shutdown));
}

Result<TuiAction> run_symbol_remote(const SessionContext& context, const std::string& url,
                                    const std::string& symbol, const Args& args) {
  const RelaySubscribe subscribe = [](boost::asio::any_io_executor executor, std::string url,
                                      std::string symbol, std::optional<std::string> api_key,
                                      bool luld, async::WatchReceiver<bool> shutdown) {
    return ws_client::subscribe(std::move(executor), std::move(url), std::move(symbol),
                                std::move(api_key), luld, std::move(shutdown));
  };
  return run_relay_session(context, subscribe, url, symbol, args);
}

Result<TuiAction> run_symbol_quic(const SessionContext& context, const std::string& url,
                                  const std::string& symbol, const Args& args) {
  const RelaySubscribe subscribe = [](boost::asio::any_io_executor executor, std::string url,
                                      std::string symbol, std::optional<std::string> api_key,
                                      bool luld, async::WatchReceiver<bool> shutdown) {
    return quic_client::subscribe(std::move(executor), std::move(url), std::move(symbol),
                                  std::move(api_key), luld, std::move(shutdown));
  };
  return run_relay_session(context, subscribe, url, symbol, args);
}

}  // namespace ladderscope
