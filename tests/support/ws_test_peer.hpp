// The scripted server's peer, for one stream type at a time: the plain and the TLS stream are
// instantiated in files of their own, which compile side by side (Beast's WebSocket stream is
// the heaviest template this project instantiates).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/ws_test_server.hpp"

namespace ladderscope::testing::ws_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Awaiting with this token yields the error code as the first tuple element instead of throwing.
// Reads inspect it, while the send steps drop it, so a write to a closed connection does not raise
// an exception in the test.
inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// A queue the server's thread fills and the test's thread drains.
template <class T>
class Mailbox {
 public:
  void put(T value) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(value));
    }
    // Notifies after the lock is released, so a woken thread does not block on the mutex at once.
    ready_.notify_all();
  }
  std::optional<T> take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping too, so an item queued earlier is returned at once
    // and a spurious wakeup does not end the wait.
    if (!ready_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

// One upgraded connection. read_loop() runs on strand_ and sorts what arrives into the mailboxes
// that the test's thread drains; the sending methods start coroutines on the same strand, so the
// stream is not used from two threads at once. The loop and each step hold a shared_ptr to the
// peer, which keeps the stream alive even if the test lets go of it.
template <class Stream>
class Peer : public TestPeer, public std::enable_shared_from_this<Peer<Stream>> {
 public:
  Peer(std::unique_ptr<Stream> ws, std::string target)
      : ws_(std::move(ws)), strand_(ws_->get_executor()), target_(std::move(target)) {}

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // peer.
  void start() {
    // Beast calls this while a read is in progress, so pongs are seen only because read_loop()
    // keeps reading. Capturing plain `this` is enough: the peer owns the stream that holds the
    // callback.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs_.put(std::string(payload));
    });
    asio::co_spawn(strand_, read_loop(this->shared_from_this()), asio::detached);
  }

  std::string target() const override { return target_; }
  std::optional<std::string> read_text(std::chrono::milliseconds timeout) override {
    return texts_.take(timeout);
  }
  std::optional<std::string> read_pong(std::chrono::milliseconds timeout) override {
    return pongs_.take(timeout);
  }
  void send_binary(std::string bytes) override { write(std::move(bytes), false); }
  void send_text(std::string text) override { write(std::move(text), true); }
  void send_fragmented(std::vector<std::string> parts, std::string ping_payload) override {
    run([self = this->shared_from_this(), parts = std::move(parts),
         ping_payload]() -> asio::awaitable<void> {
      self->ws_->binary(true);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        // Only the last part finishes the message: three parts go out with false, false, true.
        const bool last = i + 1 == parts.size();
        co_await self->ws_->async_write_some(last, asio::buffer(parts[i]), tuple_awaitable);
        // The ping goes out after the first part, so with two or more parts it lands inside the
        // unfinished message; with one part it follows the whole message.
        if (i == 0) {
          co_await self->ws_->async_ping(websocket::ping_data(ping_payload), tuple_awaitable);
        }
      }
    });
  }
  void send_raw(std::string bytes) override {
    run([self = this->shared_from_this(), bytes = std::move(bytes)]() -> asio::awaitable<void> {
      // Writes to the layer below the WebSocket stream, so no frame header is added and the test
      // decides each byte.
      co_await asio::async_write(self->ws_->next_layer(), asio::buffer(bytes), tuple_awaitable);
    });
  }
  void ping(std::string payload) override {
    run([self = this->shared_from_this(), payload]() -> asio::awaitable<void> {
      co_await self->ws_->async_ping(websocket::ping_data(payload), tuple_awaitable);
    });
  }
  void close() override {
    run([self = this->shared_from_this()]() -> asio::awaitable<void> {
      co_await self->ws_->async_close(websocket::close_code::normal, tuple_awaitable);
    });
  }
  void drop() override {
    // Posted without waiting, unlike the other steps. The socket closes with no closing handshake,
    // which makes the pending read fail and ends read_loop().
    asio::post(strand_, [self = this->shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(*self->ws_).socket().close(ignored);
    });
  }
  std::optional<bool> wait_closed_by_client(std::chrono::milliseconds timeout) override {
    return ended_.take(timeout);
  }

 private:
  // Runs one step on the server's strand and waits for it, so steps happen in test order.
  template <class Step>
  void run(Step step) {
    // Must be called from outside the server's thread: waiting there would block the one thread
    // that can run the step.
    auto done = asio::co_spawn(strand_, step(), asio::use_future);
    done.wait_for(std::chrono::seconds(10));
  }
  void write(std::string bytes, bool text) {
    run([self = this->shared_from_this(), bytes = std::move(bytes),
         text]() -> asio::awaitable<void> {
      // The text or binary choice stays set on the stream, so each write sets it anew.
      self->ws_->text(text);
      co_await self->ws_->async_write(asio::buffer(bytes), tuple_awaitable);
    });
  }
  static asio::awaitable<void> read_loop(std::shared_ptr<Peer> self) {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await self->ws_->async_read(buffer, tuple_awaitable);
      if (ec) {
        // Put once per connection: true if the read ended with Beast's `closed` error, false for
        // another end such as a dropped socket. take() removes it, so a second
        // wait_closed_by_client() runs into its timeout.
        self->ended_.put(ec == websocket::error::closed);
        co_return;
      }
      // Binary messages from the client are read and discarded.
      if (self->ws_->got_text()) self->texts_.put(beast::buffers_to_string(buffer.data()));
    }
  }

  std::unique_ptr<Stream> ws_;
  asio::strand<asio::any_io_executor> strand_;
  std::string target_;
  Mailbox<std::string> texts_;
  Mailbox<std::string> pongs_;
  Mailbox<bool> ended_;
};

// What an upgrade needs from the server: the key it asks for, and where peers and refusals go.
struct Upgrades {
  std::string api_key;
  // Both references point into the server, which has to outlive the upgrades using them.
  std::atomic<int>& refused;
  Mailbox<std::shared_ptr<TestPeer>>& peers;
};

// Reads the upgrade request, refuses it for a wrong key, or accepts it and hands over the peer.
template <class Stream>
asio::awaitable<void> upgrade(const Upgrades& upgrades, std::unique_ptr<Stream> ws) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // Read by hand, not by async_accept(), so that the target can be checked before accepting; the
  // parsed request is passed on to async_accept() below.
  auto [ec, n] = co_await http::async_read(ws->next_layer(), buffer, request, tuple_awaitable);
  if (ec) co_return;
  const std::string target(request.target());
  // With the key "k1", "/ws?api_key=k1" is accepted and "/ws" gets the 401; an empty key turns the
  // check off.
  if (!upgrades.api_key.empty() &&
      target.find("api_key=" + upgrades.api_key) == std::string::npos) {
    ++upgrades.refused;
    http::response<http::string_body> refusal{http::status::unauthorized, request.version()};
    refusal.body() = "bad api key";
    // Sets the length header from the body, so it comes after the body is filled in.
    refusal.prepare_payload();
    co_await http::async_write(ws->next_layer(), refusal, tuple_awaitable);
    co_return;
  }
  auto [accept_ec] = co_await ws->async_accept(request, tuple_awaitable);
  if (accept_ec) co_return;
  auto peer = std::make_shared<Peer<Stream>>(std::move(ws), target);
  // Started before it is handed over, so the pong callback is in place when the test gets the
  // peer.
  peer->start();
  upgrades.peers.put(peer);
}

// One accepted connection, plain or over TLS (defined in files of their own).
asio::awaitable<void> serve_plain(const Upgrades& upgrades, tcp::socket socket);
asio::awaitable<void> serve_tls(const Upgrades& upgrades, tcp::socket socket,
                                asio::ssl::context& tls);

}  // namespace ladderscope::testing::ws_test
