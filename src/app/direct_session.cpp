#include "app/direct_session.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "app/session_recording.hpp"
#include "relay/luld.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// How long an ended session waits for its broker connection to close; the tasks normally let
// go within milliseconds of the shutdown signal.
constexpr std::chrono::seconds connection_close_limit{5};

// Waits on the runtime for the broker connection; the calling thread blocks meanwhile.
Result<DirectFeeds> connect_blocking(const SessionContext& context,
                                     const DirectSubscribe& subscribe, const std::string& symbol,
                                     const Args& args, async::WatchReceiver<bool> shutdown) {
  auto future = asio::co_spawn(
      context.executor,
      [&, shutdown = std::move(
              shutdown)]() mutable -> asio::awaitable<std::optional<Result<DirectFeeds>>> {
        // Named first: g++ 12 mishandles argument temporaries alive across a co_await.
        auto pending = subscribe(symbol, args.host, args.port, args.client_id, args.ibkr_rows,
                                 std::move(shutdown));
        auto feeds = co_await std::move(pending);
        co_return std::optional<Result<DirectFeeds>>(std::move(feeds));
      },
      asio::use_future);
  return std::move(*future.get());
}

// The band forwarder of the direct form stores both limits; the band feed itself keeps the
// flags. It ends on shutdown, as the band feed itself does.
asio::awaitable<void> forward_direct_band(async::Receiver<LuldUpdate> records,
                                          SharedGuarded<double> limit_up,
                                          SharedGuarded<double> limit_down, Wake wake,
                                          async::WatchReceiver<bool> shutdown,
                                          SharedGuarded<AlertEngine> alerts, FeedTap tap) {
  if (shutdown.get()) co_return;
  for (;;) {
    auto first = co_await (records.receive() || shutdown.changed());
    if (first.index() == 1) {
      const bool still_open = std::get<1>(first);
      if (!still_open || shutdown.get()) co_return;
      continue;
    }
    const std::optional<LuldUpdate> band = std::get<0>(std::move(first));
    if (!band) co_return;
    if (tap) tap->put(*band);
    {
      std::lock_guard lock(limit_up->mutex);
      limit_up->value = band->limit_up;
    }
    {
      std::lock_guard lock(limit_down->mutex);
      limit_down->value = band->limit_down;
    }
    if (alerts) {
      std::lock_guard lock(alerts->mutex);
      alerts->value.on_band(band->limit_up, band->limit_down);
    }
    wake->raise();
  }
}

}  // namespace

Result<TuiAction> run_direct_session(const SessionContext& context,
                                     const DirectSubscribe& subscribe, const std::string& symbol,
                                     const Args& args) {
  const auto& executor = context.executor;
  SessionState session = make_session_state(executor, symbol, args);
  tui::TuiState& state = session.ui;
  share_run_items(state, context, symbol);

  auto connected = connect_blocking(context, subscribe, symbol, args, session.shutdown_watch);
  if (!connected) return connected.error();
  DirectFeeds feeds = std::move(*connected);
  FeedChannels& feed = feeds.channels;
  state.connected = feed.connected;
  const FeedTap tap =
      record_session(context, symbol, "direct", feed.connected, session.shutdown_watch);

  forward_depth(executor, std::move(feed.depth), state.wake, state.book, depth_tracking(state),
                tap);
  forward_trades(executor, std::move(feed.trades), state.wake, state.price_history, state.trades,
                 trade_tracking(state), tap);
  forward_rt_volume(executor, std::move(feed.rt_volume), state.wake, state.volume, state.vwap, tap);
  forward_company(executor, std::move(feed.company), state.wake, state.company, tap);

  auto band =
      luld::subscribe(executor, luld::derive_luld_ws_url(args.remote), symbol, state.show_luld,
                      state.luld_active, args.api_key, session.shutdown_watch);
  asio::co_spawn(asio::make_strand(executor),
                 forward_direct_band(std::move(band), state.limit_up, state.limit_down, state.wake,
                                     session.shutdown_watch, state.alerts, tap),
                 asio::detached);

  fill_settings(state, args);
  auto result =
      run_ui_then_shut_down(context.run_ui, std::move(session.ui), std::move(session.shutdown));
  // The broker tasks end on the shutdown signal and close the connection; waiting for that
  // lets the next session connect with the same client id instead of racing the close.
  if (feeds.connection_closed.valid()) {
    (void)feeds.connection_closed.wait_for(connection_close_limit);
  }
  return result;
}

Result<TuiAction> run_symbol_direct(const SessionContext& context, const std::string& symbol,
                                    const Args& args) {
  const DirectSubscribe subscribe = [](std::string symbol, std::string host, std::uint16_t port,
                                       std::int32_t client_id, std::int32_t rows,
                                       async::WatchReceiver<bool> shutdown) {
    return ibkr_client::subscribe(std::move(symbol), std::move(host), port, client_id, rows,
                                  std::move(shutdown));
  };
  return run_direct_session(context, subscribe, symbol, args);
}

}  // namespace ladderscope
