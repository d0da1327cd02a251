#include "app/direct_session.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "relay/luld.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;

// How long an ended session waits for its broker connection to close; the tasks normally let
// go within milliseconds of the shutdown signal.
constexpr std::chrono::seconds connection_close_limit{5};

// Waits on the runtime for the broker connection; the calling thread blocks meanwhile.
Result<DirectFeeds> connect_blocking(const asio::any_io_executor& executor,
                                     const DirectSubscribe& subscribe, const std::string& symbol,
                                     const Args& args, async::WatchReceiver<bool> shutdown) {
  auto future = asio::co_spawn(
      executor,
      [&, shutdown = std::move(
              shutdown)]() mutable -> asio::awaitable<std::optional<Result<DirectFeeds>>> {
        // Named first: g++ 12 mishandles argument temporaries alive across a co_await.
        DirectRequest request{symbol,         args.host,      args.port,
                              args.client_id, args.ibkr_rows, args.reconnect};
        auto pending = subscribe(std::move(request), std::move(shutdown));
        auto feeds = co_await std::move(pending);
        co_return std::optional<Result<DirectFeeds>>(std::move(feeds));
      },
      asio::use_future);
  return std::move(*future.get());
}

}  // namespace

Source broker_source(DirectSubscribe subscribe) {
  return [subscribe = std::move(subscribe)](SourceStart start) -> Result<SourceFeed> {
    auto connected =
        connect_blocking(start.executor, subscribe, start.symbol, start.args, start.shutdown);
    if (!connected) return connected.error();
    std::shared_future<void> closed = std::move(connected->connection_closed);
    FeedChannels channels = std::move(connected->channels);
    // The band comes from the relay's band stream, which keeps its own flag.
    start.ui.band_link = make_atomic(false);
    channels.band = luld::subscribe(start.executor, luld::derive_luld_ws_url(start.args.remote),
                                    start.symbol, start.ui.show_luld, start.ui.band_link,
                                    start.args.api_key, std::move(start.shutdown));
    // The broker tasks end on the shutdown signal and close the connection; waiting for that
    // lets the next session connect with the same client id instead of racing the close.
    auto at_end = [closed] {
      if (closed.valid()) (void)closed.wait_for(connection_close_limit);
    };
    return SourceFeed{std::move(channels), session::BandForm::Broker, "direct", at_end};
  };
}

Result<TuiAction> run_direct_session(const SessionContext& context,
                                     const DirectSubscribe& subscribe, const std::string& symbol,
                                     const Args& args) {
  return run_session(context, broker_source(subscribe), symbol, args);
}

Result<TuiAction> run_broker_session(const SessionContext& context, const std::string& symbol,
                                     const Args& args) {
  const DirectSubscribe subscribe = [](DirectRequest request, async::WatchReceiver<bool> shutdown) {
    return ibkr_client::subscribe(std::move(request), std::move(shutdown));
  };
  return run_direct_session(context, subscribe, symbol, args);
}

}  // namespace ladderscope
