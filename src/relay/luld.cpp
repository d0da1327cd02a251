/*
 * Keeps one WebSocket subscription to a symbol's price bands alive and forwards what arrives into
 * a bounded channel. subscribe() builds a BandTask and spawns run() on a strand; run() hands
 * relay::run_connection_loop a set of callbacks, and each pass through connection() tells that
 * loop whether to stop, retry or wait. Within a pass, connection() opens the socket and sends the
 * subscription before receive() reads frames and gives text ones to handle_text(). The task shares
 * two atomic flags with its caller: it reads `enabled` to decide whether a connection is wanted,
 * and writes `active` to report a live subscription.
 */
#include "relay/luld.hpp"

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
#include "relay/read_stopper.hpp"
#include "relay/texts.hpp"
#include "ws/websocket.hpp"

namespace ladderscope::luld {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view target = "ladderscope::luld";
// On shutdown the relay's answer to the close frame is waited for only briefly.
constexpr std::chrono::milliseconds shutdown_close_wait{500};

// The spawned coroutine holds this object through a shared_ptr until run() returns, which is why
// the callbacks below can capture a bare `this`.
class BandTask {
 public:
  BandTask(std::string url, std::string symbol, std::shared_ptr<std::atomic<bool>> enabled,
           std::shared_ptr<std::atomic<bool>> active, async::Sender<LuldUpdate> sender,
           async::WatchReceiver<bool> shutdown, Timings timings)
      : url_(std::move(url)),
        symbol_(std::move(symbol)),
        enabled_(std::move(enabled)),
        active_(std::move(active)),
        sender_(std::move(sender)),
        shutdown_(std::move(shutdown)),
        timings_(timings),
        log_(log::get(target)) {}

  asio::awaitable<void> run();

 private:
  // Why receive() stopped: End finishes the whole task, while Disconnected leaves connection() to
  // choose between an immediate new pass and a delayed reconnect.
  enum class Next { Disconnected, End };

  asio::awaitable<relay::AfterConnection> connection();
  asio::awaitable<Next> receive(std::shared_ptr<ws::WebSocket> socket);
  // Acts on one text message; false when its band record cannot be delivered.
  asio::awaitable<bool> handle_text(ws::WebSocket& socket, const std::string& text);
  // Nobody will ever read another band record: the session that started this task is gone.
  bool receiver_gone() {
    // Logs on each call that finds the channel closed, so it is not a silent query.
    if (!sender_.is_closed()) return false;
    log_->debug("LULD receiver dropped");
    return true;
  }

  std::string url_;
  std::string symbol_;
  // Only loaded in this class; `active_` is the reverse, only stored here.
  std::shared_ptr<std::atomic<bool>> enabled_;
  std::shared_ptr<std::atomic<bool>> active_;
  async::Sender<LuldUpdate> sender_;
  async::WatchReceiver<bool> shutdown_;
  // `enabled_check` paces two things: the wait between passes while the display is off, and how
  // often an open connection looks at its stop condition. With the default of one second, a
  // switch-off is noticed about a second later at most.
  Timings timings_;
  std::shared_ptr<spdlog::logger> log_;
};

asio::awaitable<void> BandTask::run() {
  const relay::ConnectionSteps steps{
      .stop_before_connect = [this] { return shutdown_.get() || receiver_gone(); },
      .connection = [this] { return connection(); },
      .announce_reconnect =
          [this] {
            log_->info("LULD WS disconnected, reconnecting in {}s...",
                       luld::default_reconnect_delay.count());
          },
      .reconnect_delay = timings_.reconnect_delay,
  };
  co_await relay::run_connection_loop(steps, shutdown_);
}

asio::awaitable<relay::AfterConnection> BandTask::connection() {
  using relay::AfterConnection;
  // With the display off no socket is opened. The pass sleeps for one `enabled_check`, cut short
  // by shutdown, and `again` then brings control back to this test.
  if (!enabled_->load(std::memory_order_relaxed)) {
    active_->store(false, std::memory_order_relaxed);
    const bool stop = co_await relay::changed_during(timings_.enabled_check, shutdown_);
    co_return stop ? AfterConnection::stop : AfterConnection::again;
  }
  const auto executor = co_await asio::this_coro::executor;
  // The result holds either an Interrupted or, at index 0, the outcome of the connect itself, so a
  // timeout and a refused connection are told apart below.
  auto attempt = co_await relay::race_step(ws::WebSocket::connect(executor, url_), shutdown_,
                                           relay::connect_limit);
  if (const auto* interrupted = std::get_if<relay::Interrupted>(&attempt)) {
    if (*interrupted == relay::Interrupted::shutdown) co_return AfterConnection::stop;
    // `url_` had the API key added in subscribe(), so it must pass through mask_api_key before it
    // reaches a log.
    log_->warn("LULD WS connect failed ({}): {}", log::mask_api_key(url_), "connect timed out");
  } else if (auto& opened = std::get<0>(attempt); !opened) {
    log_->warn("LULD WS connect failed ({}): {}", log::mask_api_key(url_),
               opened.error().describe());
  } else {
    std::shared_ptr<ws::WebSocket> socket = std::move(*opened);
    const std::string subscription =
        relay_texts::request_text({{"action", "subscribe"}, {"symbol", symbol_}});
    const Status sent = co_await socket->write_text(subscription);
    if (!sent) {
      log_->warn("LULD WS subscribe send failed: {}", sent.error().describe());
      socket->abort();
      co_return AfterConnection::back_off;
    }
    // Set once the subscribe request has been written, without waiting for an answer from the
    // relay. The earlier exits therefore never raise the flag and have nothing to clear.
    active_->store(true, std::memory_order_relaxed);
    log_->info("LULD WS connected, subscribed to {}", symbol_);
    const Next next = co_await receive(socket);
    // Read before `active` clears, so that a display switched back on by someone who saw it
    // clear gets its connection at once rather than after the reconnect delay.
    const bool display_on = enabled_->load(std::memory_order_relaxed);
    active_->store(false, std::memory_order_relaxed);
    socket->abort();
    if (next == Next::End) co_return AfterConnection::stop;
    co_return display_on ? AfterConnection::reconnect : AfterConnection::again;
  }
  // Reached after a failed or timed-out connect. If the display was switched off meanwhile,
  // `again` goes back to the disabled wait instead of a reconnect.
  co_return enabled_->load(std::memory_order_relaxed) ? AfterConnection::reconnect
                                                      : AfterConnection::again;
}

// Reads frames until the connection ends. The read stopper closes the socket on shutdown, and
// when the display is switched off or the band's receiver is gone (looked at every
// enabled_check); the pending read then ends with the close.
asio::awaitable<BandTask::Next> BandTask::receive(std::shared_ptr<ws::WebSocket> socket) {
  using Why = relay::ReadStopper::Why;
  // Named first: g++ 12 destroys temporaries twice in an expression holding a co_await.
  const auto executor = co_await asio::this_coro::executor;
  // The close callback owns a share of the socket, so the socket outlives a close still in
  // progress. The stopper has to stay in scope for the whole loop, since it is what ends a read
  // that would otherwise stay pending.
  const relay::ReadStopper stopper(
      executor, shutdown_,
      [socket](Why why) -> asio::awaitable<void> {
        if (why == Why::shutdown) {
          co_await socket->close(shutdown_close_wait);
        } else {
          co_await socket->close();
        }
      },
      {.holds = [this] { return !enabled_->load(std::memory_order_relaxed) || receiver_gone(); },
       .look_every = timings_.enabled_check});
  for (;;) {
    const ws::Frame frame = co_await socket->read();
    // Checked before the frame itself: a close made by the stopper also ends the read, and would
    // otherwise be handled as a lost connection or logged as an error. A text frame that arrives
    // after the stop is dropped here too.
    switch (stopper.why()) {
      case Why::shutdown:
        co_return Next::End;
      case Why::condition:
        // The condition has two causes, so the receiver is asked again: gone means the task ends,
        // otherwise the display was switched off and the task lives on to wait for it.
        co_return receiver_gone() ? Next::End : Next::Disconnected;
      case Why::none:
        break;
    }
    switch (frame.kind) {
      case ws::Frame::Kind::Text: {
        const bool delivered = co_await handle_text(*socket, std::string(frame.data));
        if (!delivered) co_return Next::End;
        break;
      }
      case ws::Frame::Kind::Binary:
        break;
      case ws::Frame::Kind::Closed:
      case ws::Frame::Kind::Ended:
        co_return Next::Disconnected;
      case ws::Frame::Kind::Failed:
        log_->error("LULD WS error: {}", frame.error);
        co_return Next::Disconnected;
    }
  }
}

// Awaited by the read loop, so no further frame is read until the send or the pong has finished.
// Text that is neither a band nor a ping is ignored and still returns true.
asio::awaitable<bool> BandTask::handle_text(ws::WebSocket& socket, const std::string& text) {
  relay_texts::BandText asked = relay_texts::read_band_text(text);
  if (auto* update = std::get_if<LuldUpdate>(&asked)) {
    // Named first: g++ 12 mishandles temporaries built inside a co_await expression.
    LuldUpdate band = *update;
    const bool delivered = co_await sender_.send(std::move(band));
    if (!delivered) {
      log_->debug("LULD receiver dropped");
      co_return false;
    }
  } else if (std::holds_alternative<relay_texts::BandPing>(asked)) {
    constexpr std::string_view pong = R"({"action":"pong"})";
    (void)co_await socket.write_text(pong);  // a failed reply is ignored
  }
  co_return true;
}

}  // namespace

std::string derive_luld_ws_url(std::string_view l2_url) {
  constexpr std::string_view api_l2 = "/api/ws/l2";
  if (l2_url.ends_with(api_l2)) {
    return std::string(l2_url.substr(0, l2_url.size() - api_l2.size())) + "/api/ws/luld";
  }
  // Drops only the two characters "l2" and keeps the slash: "host/feed/l2" becomes "host/feed/"
  // and then "host/feed/luld".
  if (l2_url.ends_with("/l2")) return std::string(l2_url.substr(0, l2_url.size() - 2)) + "luld";
  while (l2_url.ends_with('/')) l2_url.remove_suffix(1);
  return std::string(l2_url) + "/api/ws/luld";
}

async::Receiver<LuldUpdate> subscribe(asio::any_io_executor executor, std::string url,
                                      std::string symbol,
                                      std::shared_ptr<std::atomic<bool>> enabled,
                                      std::shared_ptr<std::atomic<bool>> active,
                                      std::optional<std::string> api_key,
                                      async::WatchReceiver<bool> shutdown, Timings timings) {
  auto [sender, receiver] = async::make_channel<LuldUpdate>(executor, 50);
  auto task = std::make_shared<BandTask>(with_api_key(std::move(url), api_key), std::move(symbol),
                                         std::move(enabled), std::move(active), std::move(sender),
                                         std::move(shutdown), timings);
  // The task races operations with `||`, which must run on a strand.
  asio::co_spawn(
      asio::make_strand(executor), [task]() -> asio::awaitable<void> { co_await task->run(); },
      asio::detached);
  // A structured binding is not moved implicitly on return, so the std::move is needed to avoid a
  // copy.
  return std::move(receiver);
}

}  // namespace ladderscope::luld
