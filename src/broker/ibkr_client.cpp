#include "broker/ibkr_client.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker/reconnect_delay.hpp"
#include "broker/status_board.hpp"
#include "broker/subscription_tasks.hpp"
#include "log/logging.hpp"

namespace ladderscope::ibkr_client {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using ibkr::Stop;

namespace {

constexpr std::string_view target = "ladderscope::ibkr_client";

// How long the feed's end waits for its last connection to close; the client itself cuts a
// close that takes longer than half a second.
constexpr std::chrono::seconds close_limit{2};

// Returns once the watch is true or its sender is gone; a change back to false keeps waiting.
asio::awaitable<void> wait_for_shutdown(async::WatchReceiver<bool>& shutdown) {
  if (shutdown.get()) co_return;
  for (;;) {
    const bool changed = co_await shutdown.changed();
    if (!changed) co_return;
    if (shutdown.get()) co_return;
  }
}

// Waits `delay`; false when the shutdown comes first. Runs on a strand (for `||`).
asio::awaitable<bool> sleep_unless_shutdown(std::chrono::steady_clock::duration delay,
                                            async::WatchReceiver<bool>& shutdown) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  for (;;) {
    if (shutdown.peek()) co_return false;
    auto waited = co_await (timer.async_wait(asio::use_awaitable) || shutdown.changed());
    if (waited.index() == 0) co_return true;
    if (!std::get<1>(waited)) co_return false;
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

// The sending ends the feed keeps across its connections.
struct Senders {
  async::Sender<DepthUpdate> depth;
  async::Sender<TradeUpdate> trades;
  async::Sender<RtVolumeUpdate> rt_volume;
  async::Sender<std::optional<CompanyInfo>> company;
};

class Wakeups;

// One direct session's feed, over as many connections as it takes.
struct Feed {
  DirectRequest request;
  std::optional<Senders> senders;  // let go when the feed will send no more
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<ibkr::StatusBoard> status;
  std::shared_ptr<ibkr::RtVolumeTracker> tracker;
  async::WatchReceiver<bool> shutdown;
  std::shared_ptr<Wakeups> wakeups;
  bool book_used = false;  // depth was requested before: the next request starts an empty book
};

// The streaming requests of one round, running.
struct RunningRound {
  async::WatchSender<Stop> stop;
  async::WatchReceiver<bool> alive;  // closes once every task of the round has ended
};

RunningRound start_round(Feed& feed, const ibkr::ClientHandle& client) {
  const auto executor = client->executor();
  auto [stop_tx, stop_rx] = async::make_watch(executor, Stop::None);
  auto [alive_tx, alive_rx] = async::make_watch(executor, true);
  ibkr::Round round{client, feed.request.symbol, feed.status, std::move(stop_rx),
                    std::make_shared<async::WatchSender<bool>>(std::move(alive_tx))};
  asio::co_spawn(asio::make_strand(executor),
                 ibkr::depth_task(round, feed.request.rows, feed.book_used, feed.senders->depth,
                                  feed.connected),
                 asio::detached);
  feed.book_used = true;
  asio::co_spawn(asio::make_strand(executor), ibkr::trade_task(round, feed.senders->trades),
                 asio::detached);
  asio::co_spawn(asio::make_strand(executor),
                 ibkr::rtvolume_task(round, feed.tracker, feed.senders->rt_volume), asio::detached);
  return RunningRound{std::move(stop_tx), std::move(alive_rx)};
}

// Awaitables of these are named before they are awaited: g++ 12 mishandles argument
// temporaries alive across a co_await. The loop awaits in its body: written as an empty
// `while (co_await ...)`, g++ 12 resumed a frame twice.
asio::awaitable<void> round_over(async::WatchReceiver<bool> alive) {
  for (;;) {
    const bool open = co_await alive.changed();
    if (!open) co_return;
  }
}

enum class ConnectionEnd { Lost, Shutdown };

// What the feed's supervisor waits for, each told by a task of its own that awaits one thing
// alone: the session's end, TWS restoring its link with the data lost, the connection's loss.
// Every event bumps `poke`, so the supervisor waits on one watch and nothing is raced.
class Wakeups {
 public:
  explicit Wakeups(const asio::any_io_executor& executor)
      : poke_(async::make_watch<std::uint64_t>(executor, 0).first), seen_(poke_.subscribe()) {}

  void shut_down() { raise(shutdown_); }
  void data_lost() { raise(data_lost_); }
  void connection_lost() { raise(connections_lost_); }

  bool shutting_down() const { return shutdown_.load() != 0; }
  std::uint64_t data_losses() const { return data_lost_.load(); }
  std::uint64_t connections_lost() const { return connections_lost_.load(); }

  // Returns after the next event (at once if one came since the last call).
  asio::awaitable<void> next() { (void)co_await seen_.changed(); }

 private:
  void raise(std::atomic<std::uint64_t>& count) {
    ++count;
    poke_.send(++pokes_);
  }

  std::atomic<std::uint64_t> shutdown_{0};
  std::atomic<std::uint64_t> data_lost_{0};
  std::atomic<std::uint64_t> connections_lost_{0};
  std::atomic<std::uint64_t> pokes_{0};
  async::WatchSender<std::uint64_t> poke_;
  async::WatchReceiver<std::uint64_t> seen_;  // the supervisor's alone
};

asio::awaitable<void> watch_shutdown(async::WatchReceiver<bool> shutdown,
                                     std::shared_ptr<Wakeups> wakeups) {
  co_await wait_for_shutdown(shutdown);
  wakeups->shut_down();
}

// Follows TWS's session-level messages into the status line until the connection ends; its
// stream ends with the connection, so nothing else has to stop it.
asio::awaitable<void> follow_session(tws::SessionSubscription session,
                                     std::shared_ptr<ibkr::StatusBoard> status,
                                     std::shared_ptr<Wakeups> wakeups) {
  for (;;) {
    auto next = session.next();
    std::optional<tws::SessionItem> item = co_await std::move(next);
    if (!item) break;
    int code = 0;
    std::string text;
    if (const auto* error = std::get_if<tws::ServerError>(&*item)) {
      code = error->code;
      text = error->text;
    }
    if (const auto* notice = std::get_if<tws::Notice>(&*item)) {
      code = notice->code;
      text = notice->text;
    }
    if (code == 0) continue;  // the loss itself; the stream ends next
    const auto now = ibkr::BrokerStatus::Clock::now();
    status->update([&](ibkr::BrokerStatus& line) {
      line.on_message(ibkr::Stream::Session, code, text, now);
      if (code == 1101) line.on_resubscribing(1101);
    });
    if (code == 1101) wakeups->data_lost();
  }
  wakeups->connection_lost();
}

// The feed on one connection: rounds of requests, made again when TWS restores its link with
// the data lost, until the connection is lost or the session ends.
asio::awaitable<ConnectionEnd> run_connection(Feed& feed, Wakeups& wakeups,
                                              const ibkr::ClientHandle& client) {
  auto log = log::get(target);
  const std::string& symbol = feed.request.symbol;
  const std::uint64_t lost_before = wakeups.connections_lost();
  auto session = client->session_messages();
  if (session) {
    asio::co_spawn(asio::make_strand(client->executor()),
                   follow_session(std::move(*session), feed.status, feed.wakeups), asio::detached);
  } else {
    feed.wakeups->connection_lost();  // the connection went at once
  }
  std::uint64_t data_losses = wakeups.data_losses();
  RunningRound running = start_round(feed, client);
  // The fourth request, once per connection: the company does not change with a round.
  asio::co_spawn(asio::make_strand(client->executor()),
                 company_info_task(client, symbol, feed.senders->company, feed.shutdown),
                 asio::detached);
  for (;;) {
    if (wakeups.shutting_down()) {
      // Each stream ends with its own task from here, whether or not the others are read.
      feed.senders.reset();
      running.stop.send(Stop::Shutdown);
      auto over = round_over(running.alive);
      co_await std::move(over);
      co_return ConnectionEnd::Shutdown;
    }
    if (wakeups.connections_lost() != lost_before) {
      auto over = round_over(running.alive);
      co_await std::move(over);
      co_return ConnectionEnd::Lost;
    }
    if (wakeups.data_losses() != data_losses) {
      data_losses = wakeups.data_losses();
      log->info(
          "TWS restored its link with the data lost (1101): requesting depth, trades and "
          "RT Volume for {} again",
          symbol);
      running.stop.send(Stop::Resubscribe);
      auto over = round_over(running.alive);
      co_await std::move(over);
      running = start_round(feed, client);
      continue;
    }
    co_await wakeups.next();
  }
}

// Waits and connects again, backing off, until a connection is up; nothing when the session
// ends first.
asio::awaitable<std::optional<ibkr::ClientHandle>> reconnect(Feed& feed) {
  auto log = log::get(target);
  const DirectRequest& request = feed.request;
  for (int attempt = 1;; ++attempt) {
    for (auto left = ibkr::reconnect_delay(attempt); left > left.zero();
         left -= std::chrono::seconds(1)) {
      const int seconds = static_cast<int>(left.count());
      feed.status->update(
          [&](ibkr::BrokerStatus& status) { status.on_reconnect_wait(seconds, attempt); });
      auto sleeping = sleep_unless_shutdown(std::chrono::seconds(1), feed.shutdown);
      const bool slept = co_await std::move(sleeping);
      if (!slept) {
        co_return std::nullopt;
      }
    }
    feed.status->update(
        [&](ibkr::BrokerStatus& status) { status.on_reconnect_wait(std::nullopt, attempt); });
    log->info("Reconnecting to TWS at {}:{} for {} (attempt {})", request.host, request.port,
              request.symbol, attempt);
    auto connecting = ibkr::connect(request.host, request.port, request.client_id);
    auto stop = wait_for_shutdown(feed.shutdown);
    auto first = co_await (std::move(connecting) || std::move(stop));
    if (first.index() != 0) co_return std::nullopt;
    auto connected = std::get<0>(std::move(first));
    if (connected) co_return std::move(*connected);
    log->warn("Reconnecting to TWS at {}:{} failed (attempt {}): {}", request.host, request.port,
              attempt, connected.error().describe());
  }
}

// The client's closed signal is a std::future, which a coroutine cannot await: looked at on a
// short timer, for as long as the client's own close grace.
asio::awaitable<void> wait_closed(std::shared_future<void> closed) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + close_limit;
  while (closed.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> supervise(Feed feed, ibkr::ClientHandle client,
                                std::shared_ptr<std::promise<void>> done) {
  auto log = log::get(target);
  for (;;) {
    const ConnectionEnd end = co_await run_connection(feed, *feed.wakeups, client);
    std::shared_future<void> closed = client->closed();
    client.reset();
    if (end == ConnectionEnd::Shutdown) {
      feed.connected->store(false);
      log->info("IBKR direct connection released for {}", feed.request.symbol);
      auto closing = wait_closed(std::move(closed));
      co_await std::move(closing);
      break;
    }
    feed.status->update([](ibkr::BrokerStatus& status) { status.on_connection_lost(); });
    if (!feed.request.reconnect) {
      feed.senders.reset();  // the streams end, as the connection did
      while (!feed.wakeups->shutting_down()) co_await feed.wakeups->next();
      feed.connected->store(false);
      log->info("IBKR direct connection released for {}", feed.request.symbol);
      break;
    }
    log->warn("TWS connection for {} lost; reconnecting", feed.request.symbol);
    auto next = co_await reconnect(feed);
    if (!next) {
      log->info("IBKR direct connection released for {}", feed.request.symbol);
      break;
    }
    client = std::move(*next);
    feed.status->update([](ibkr::BrokerStatus& status) { status.on_connected(); });
    feed.connected->store(true);
  }
  done->set_value();
}

}  // namespace

asio::awaitable<Result<DirectFeeds>> subscribe(DirectRequest request,
                                               async::WatchReceiver<bool> shutdown) {
  // The connection raced with the shutdown signal, on a strand of its own (for `||`).
  // co_spawn needs a default-constructible result.
  auto race = [&]() -> asio::awaitable<std::optional<Result<ibkr::ClientHandle>>> {
    // Named first: g++ 12 mishandles argument temporaries alive across a co_await.
    auto connecting = ibkr::connect(request.host, request.port, request.client_id);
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

  auto [senders, channels] = make_feed_channels(executor);
  channels.band = async::make_channel<LuldUpdate>(executor, 1).second;  // the broker has none
  channels.connected->store(true);
  auto status = std::make_shared<ibkr::StatusBoard>(executor);
  asio::co_spawn(asio::make_strand(executor),
                 ibkr::StatusBoard::publish(status, std::move(senders.depth_status), shutdown),
                 asio::detached);
  Feed feed{std::move(request),
            Senders{std::move(senders.depth), std::move(senders.trades),
                    std::move(senders.rt_volume), std::move(senders.company)},
            channels.connected,
            std::move(status),
            std::make_shared<ibkr::RtVolumeTracker>(),
            shutdown,
            std::make_shared<Wakeups>(executor)};
  asio::co_spawn(asio::make_strand(executor), watch_shutdown(std::move(shutdown), feed.wakeups),
                 asio::detached);
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> finished = done->get_future().share();
  asio::co_spawn(asio::make_strand(executor),
                 supervise(std::move(feed), std::move(*connected), std::move(done)),
                 asio::detached);
  co_return DirectFeeds{std::move(channels), std::move(finished)};
}

}  // namespace ladderscope::ibkr_client
