#include "broker/ibkr_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/logging.hpp"

namespace ladderscope::ibkr_client {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view target = "ladderscope::ibkr_client";

// Returns once the watch is true or its sender is gone; a change back to false keeps waiting.
asio::awaitable<void> wait_for_shutdown(async::WatchReceiver<bool>& shutdown) {
  if (shutdown.get()) co_return;
  for (;;) {
    const bool changed = co_await shutdown.changed();
    if (!changed) co_return;
    if (shutdown.get()) co_return;
  }
}

// Sends the company description once; a shutdown first abandons the request.
asio::awaitable<void> company_info_task(ibkr::ClientHandle client, std::string symbol,
                                        async::Sender<std::optional<CompanyInfo>> out,
                                        async::WatchReceiver<bool> shutdown) {
  auto fetch = ibkr::fetch_company_info(client, symbol);
  auto stop = wait_for_shutdown(shutdown);
  auto first = co_await (std::move(fetch) || std::move(stop));
  if (first.index() != 0) co_return;
  const std::optional<CompanyInfo> info = std::get<0>(std::move(first));
  (void)co_await out.send(info);  // nobody listening any more: dropped without a word
}

asio::awaitable<void> release_task(ibkr::ClientHandle client, std::string symbol,
                                   async::WatchReceiver<bool> shutdown,
                                   std::shared_ptr<std::atomic<bool>> connected) {
  co_await wait_for_shutdown(shutdown);
  connected->store(false);
  client.reset();
  log::get(target)->info("IBKR direct connection released for {}", symbol);
}

// The receiving end of a channel nothing will ever send on.
template <class T>
async::Receiver<T> closed_channel(const asio::any_io_executor& executor) {
  return async::make_channel<T>(executor, 1).second;
}

}  // namespace

DirectFeeds start_feeds(ibkr::ClientHandle client, const std::string& symbol, std::int32_t rows,
                        async::WatchReceiver<bool> shutdown) {
  const auto executor = client->executor();
  std::shared_future<void> connection_closed = client->closed();
  auto depth = ibkr::subscribe_depth(client, symbol, rows, shutdown);
  auto trades = ibkr::subscribe_trades(client, symbol, shutdown);
  auto rt_volume = ibkr::subscribe_rtvolume(client, symbol, shutdown);
  auto [company_tx, company_rx] = async::make_channel<std::optional<CompanyInfo>>(executor, 4);
  asio::co_spawn(asio::make_strand(executor),
                 company_info_task(client, symbol, std::move(company_tx), shutdown),
                 asio::detached);
  asio::co_spawn(executor,
                 release_task(std::move(client), symbol, std::move(shutdown), depth.connected),
                 asio::detached);
  FeedChannels channels{std::move(depth.depth),
                        std::move(trades),
                        std::move(rt_volume),
                        std::move(company_rx),
                        closed_channel<DepthStatus>(executor),
                        closed_channel<LuldUpdate>(executor),
                        std::move(depth.connected)};
  return DirectFeeds{std::move(channels), std::move(connection_closed)};
}

asio::awaitable<Result<DirectFeeds>> subscribe(std::string symbol, std::string host,
                                               std::uint16_t port, std::int32_t client_id,
                                               std::int32_t rows,
                                               async::WatchReceiver<bool> shutdown) {
  // The connection raced with the shutdown signal, on a strand of its own (for `||`).
  // co_spawn needs a default-constructible result.
  auto race = [&]() -> asio::awaitable<std::optional<Result<ibkr::ClientHandle>>> {
    // Named first: g++ 12 mishandles argument temporaries alive across a co_await.
    auto connecting = ibkr::connect(std::move(host), port, client_id);
    auto stop = wait_for_shutdown(shutdown);
    auto first = co_await (std::move(connecting) || std::move(stop));
    if (first.index() != 0) co_return Error("connecting to TWS abandoned: shutting down");
    co_return std::get<0>(std::move(first));
  };
  const auto executor = co_await asio::this_coro::executor;
  auto racing = asio::co_spawn(asio::make_strand(executor), race, asio::use_awaitable);
  auto raced = co_await std::move(racing);
  auto connected = std::move(*raced);
  if (!connected) co_return connected.error();
  co_return start_feeds(std::move(*connected), symbol, rows, std::move(shutdown));
}

}  // namespace ladderscope::ibkr_client
