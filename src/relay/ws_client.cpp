#include "relay/ws_client.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/logging.hpp"
#include "relay/api_key.hpp"
#include "relay/connection_loop.hpp"
#include "relay/dispatcher.hpp"
#include "relay/envelope_decoder.hpp"
#include "relay/read_stopper.hpp"
#include "relay/texts.hpp"
#include "ws/websocket.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view target = "ladderscope::ws_client";
// On shutdown the relay's answer to the close frame is waited for only briefly: the session
// that is ending must not wait on it.
constexpr std::chrono::milliseconds shutdown_close_wait{500};

// Compact JSON with the members in order; invalid UTF-8 in the symbol becomes U+FFFD rather
// than failing the subscription.
std::string action_text(const char* action, const std::string* symbol = nullptr) {
  if (!symbol) return relay_texts::request_text({{"action", action}});
  return relay_texts::request_text({{"action", action}, {"symbol", *symbol}});
}

// One live WebSocket, shared by the frame loop and its read stopper (which share a strand).
struct Connection {
  std::unique_ptr<ws::WebSocket> socket;
};

class ConnectionTask {
 public:
  ConnectionTask(std::string url, std::string symbol, bool luld, FeedSenders senders,
                 async::WatchReceiver<bool> shutdown, std::shared_ptr<std::atomic<bool>> connected,
                 ws_client::Timings timings)
      : url_(std::move(url)),
        symbol_(std::move(symbol)),
        luld_(luld),
        dispatcher_(std::move(senders)),
        shutdown_(std::move(shutdown)),
        connected_(std::move(connected)),
        timings_(timings),
        log_(log::get(target)) {}

  asio::awaitable<void> run();

 private:
  enum class Next { Reconnect, Stop };

  asio::awaitable<relay::AfterConnection> connection();
  asio::awaitable<Next> stream(std::shared_ptr<Connection> connection);
  asio::awaitable<Next> end_for_gone_receiver(ws::WebSocket& socket);
  asio::awaitable<void> handle_text(ws::WebSocket& socket, std::string_view text);

  std::string url_;
  std::string symbol_;
  bool luld_;
  L2Dispatcher dispatcher_;
  async::WatchReceiver<bool> shutdown_;
  std::shared_ptr<std::atomic<bool>> connected_;
  ws_client::Timings timings_;
  std::shared_ptr<spdlog::logger> log_;
  std::uint64_t last_seq_ = 0;
};

asio::awaitable<void> ConnectionTask::run() {
  const relay::ConnectionSteps steps{
      .stop_before_connect =
          [this] {
            if (!shutdown_.get()) return false;
            log_->info("L2 WS task: shutdown before connect for {}", symbol_);
            return true;
          },
      .connection = [this] { return connection(); },
      .announce_reconnect =
          [this] {
            log_->info("L2 WS disconnected for {}, reconnecting in {}s...", symbol_,
                       ws_client::default_reconnect_delay.count());
          },
      .reconnect_delay = timings_.reconnect_delay,
  };
  co_await relay::run_connection_loop(steps, shutdown_);
}

asio::awaitable<relay::AfterConnection> ConnectionTask::connection() {
  using relay::AfterConnection;
  const auto executor = co_await asio::this_coro::executor;
  auto attempt = co_await relay::race_step(ws::WebSocket::connect(executor, url_), shutdown_,
                                           relay::connect_limit);
  if (const auto* interrupted = std::get_if<relay::Interrupted>(&attempt)) {
    if (*interrupted == relay::Interrupted::shutdown) {
      log_->info("L2 WS task: shutdown during connect for {}", symbol_);
      co_return AfterConnection::stop;
    }
    log_->warn("L2 WS connect failed ({}): {}", log::mask_api_key(url_), "connect timed out");
    co_return AfterConnection::reconnect;
  }
  auto& opened = std::get<0>(attempt);
  if (!opened) {
    log_->warn("L2 WS connect failed ({}): {}", log::mask_api_key(url_), opened.error().describe());
    co_return AfterConnection::reconnect;
  }
  auto connection = std::make_shared<Connection>();
  connection->socket = std::move(*opened);
  // Texts are named before they are awaited: g++ 12 mishandles temporaries converted inside
  // a co_await expression.
  const std::string subscription = action_text("subscribe", &symbol_);
  const Status subscribed = co_await connection->socket->write_text(subscription);
  if (!subscribed) {
    log_->warn("L2 WS subscribe send failed: {}", subscribed.error().describe());
    connection->socket->abort();
    co_return AfterConnection::back_off;
  }
  if (luld_) {
    const std::string luld_subscription = action_text("subscribe_luld", &symbol_);
    auto sent = co_await connection->socket->write_text(luld_subscription);
    if (!sent) log_->warn("L2 WS LULD subscribe send failed: {}", sent.error().describe());
  }
  connected_->store(true, std::memory_order_relaxed);
  log_->info("L2 WS connected, subscribed to {}{}", symbol_, luld_ ? " (with LULD)" : "");
  last_seq_ = 0;

  const Next next = co_await stream(connection);
  connected_->store(false, std::memory_order_relaxed);
  if (next == Next::Stop) co_return AfterConnection::stop;
  connection->socket->abort();
  co_return AfterConnection::reconnect;
}

// Reads frames until the connection ends. Reading and dispatching happen in this one loop, so
// a full channel holds back the next read. On shutdown the stopper closes the socket, and the
// pending read ends with the close.
asio::awaitable<ConnectionTask::Next> ConnectionTask::stream(
    std::shared_ptr<Connection> connection) {
  // Named first: g++ 12 destroys temporaries twice in an expression holding a co_await.
  const auto executor = co_await asio::this_coro::executor;
  const relay::ReadStopper stopper(
      executor, shutdown_, [this, connection](relay::ReadStopper::Why) -> asio::awaitable<void> {
        log_->info("L2 WS task: shutdown signal for {}, closing", symbol_);
        co_await connection->socket->close(shutdown_close_wait);
      });

  ws::WebSocket& socket = *connection->socket;
  for (;;) {
    // Most frames of a busy stream are already buffered: take those without suspending, and
    // hand their records over in batches.
    std::optional<ws::Frame> buffered = socket.next_buffered();
    ws::Frame frame;
    if (buffered) {
      frame = std::move(*buffered);
    } else {
      const bool gone = co_await dispatcher_.flush();
      if (gone) co_return co_await end_for_gone_receiver(socket);
      frame = co_await socket.read();
    }
    if (stopper.why() != relay::ReadStopper::Why::none) co_return Next::Stop;
    switch (frame.kind) {
      case ws::Frame::Kind::Binary: {
        auto envelope = decode_envelope(frame.data);
        if (!envelope) {
          log_->debug("Failed to decode msgpack L2 message: {}", envelope.error().describe());
          break;
        }
        const std::uint64_t last_seq = last_seq_;
        if (const std::uint64_t missed = follow_sequence(envelope->seq, last_seq_)) {
          log_->warn("L2 seq gap: {} messages missed (last={}, got={})", missed, last_seq,
                     envelope->seq);
        }
        // Holding a record is the common case: decided here, without a coroutine per envelope.
        if (auto rest = dispatcher_.start_delivery(envelope->message)) {
          const bool gone = co_await std::move(*rest);
          if (gone) co_return co_await end_for_gone_receiver(socket);
        }
        break;
      }
      case ws::Frame::Kind::Text:
        co_await handle_text(socket, frame.data);
        break;
      case ws::Frame::Kind::Closed:
      case ws::Frame::Kind::Ended:
        co_return Next::Reconnect;
      case ws::Frame::Kind::Failed:
        log_->error("L2 WS error: {}", frame.error);
        co_return Next::Reconnect;
    }
  }
}

asio::awaitable<ConnectionTask::Next> ConnectionTask::end_for_gone_receiver(ws::WebSocket& socket) {
  log_->debug("Receiver dropped, closing WS");
  co_await socket.close();
  co_return Next::Stop;
}

asio::awaitable<void> ConnectionTask::handle_text(ws::WebSocket& socket, std::string_view text) {
  switch (relay_texts::classify_control_text(text)) {
    case relay_texts::ControlText::NotJson:
      co_return;  // dropped silently
    case relay_texts::ControlText::Ping: {
      const std::string pong = action_text("pong");
      (void)co_await socket.write_text(pong);  // a failed reply is ignored
      co_return;
    }
    case relay_texts::ControlText::Status:
      log_->debug("L2 WS status message: {}", text);
      co_return;
    case relay_texts::ControlText::Other:
      log_->debug("L2 WS unknown text message: {}", text);
      co_return;
  }
}

}  // namespace

namespace ws_client {

FeedChannels subscribe(asio::any_io_executor executor, std::string url, std::string symbol,
                       std::optional<std::string> api_key, bool luld,
                       async::WatchReceiver<bool> shutdown, Timings timings) {
  auto [senders, channels] = make_feed_channels(executor);
  auto task = std::make_shared<ConnectionTask>(with_api_key(std::move(url), api_key),
                                               std::move(symbol), luld, std::move(senders),
                                               std::move(shutdown), channels.connected, timings);
  // The task races operations with `||`, which must run on a strand.
  asio::co_spawn(
      asio::make_strand(executor), [task]() -> asio::awaitable<void> { co_await task->run(); },
      asio::detached);
  return std::move(channels);
}

}  // namespace ws_client
}  // namespace ladderscope
