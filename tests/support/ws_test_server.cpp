/*
 * Runs a WebSocket server on a thread of its own, while the test's thread gives it blocking
 * orders. An accepted socket passes through the optional TLS handshake, the key check and the
 * upgrade, then becomes a peer in a mailbox from which the test takes it. Orders to a peer are
 * posted to its strand, and what the client sends comes back through the peer's mailboxes. The
 * same peer code serves plain and TLS streams, as it is a template over the stream type.
 */
#include "support/ws_test_server.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace ladderscope::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown, so a coroutine can test
// them or, as the sending steps do, ignore them.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// A queue the server's thread fills and the test's thread drains.
template <class T>
class Mailbox {
 public:
  void put(T value) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(value));
    }
    ready_.notify_all();
  }
  std::optional<T> take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so an item put earlier is taken at once, and a
    // spurious wake-up does not end the wait.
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

// One upgraded connection. Its coroutines hold a shared_ptr to it, so it outlives the test's own
// pointer for as long as one of them is running.
template <class Stream>
class Peer : public TestPeer, public std::enable_shared_from_this<Peer<Stream>> {
 public:
  Peer(std::unique_ptr<Stream> ws, std::string target)
      : ws_(std::move(ws)), strand_(ws_->get_executor()), target_(std::move(target)) {}

  // Call this once a shared_ptr owns the peer: shared_from_this() throws in the constructor. The
  // callback may hold a bare `this` because the stream that stores it belongs to the peer. Beast
  // calls it only during a read, so pongs arrive only while read_loop runs.
  void start() {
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
      // Only the last part carries the final flag. Three parts go out as an open frame, the ping,
      // another open frame and the final frame; a single part is a whole message with the ping
      // after it.
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        co_await self->ws_->async_write_some(last, asio::buffer(parts[i]), tuple_awaitable);
        if (i == 0) {
          co_await self->ws_->async_ping(websocket::ping_data(ping_payload), tuple_awaitable);
        }
      }
    });
  }
  void send_raw(std::string bytes) override {
    run([self = this->shared_from_this(), bytes = std::move(bytes)]() -> asio::awaitable<void> {
      // Writing to the layer below skips the WebSocket framing, but on a TLS stream the bytes are
      // still encrypted.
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
    // Closes the socket under all layers, with neither a close frame nor a TLS shutdown. Unlike
    // the other orders, this one returns without waiting.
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
    // Call this from the test's thread; on the server's thread the wait would block the loop that
    // has to run the step.
    auto done = asio::co_spawn(strand_, step(), asio::use_future);
    done.wait_for(std::chrono::seconds(10));
  }
  void write(std::string bytes, bool text) {
    run([self = this->shared_from_this(), bytes = std::move(bytes),
         text]() -> asio::awaitable<void> {
      // The message type stays set on the stream, so it is chosen anew for each write.
      self->ws_->text(text);
      co_await self->ws_->async_write(asio::buffer(bytes), tuple_awaitable);
    });
  }
  // Static with the pointer passed by value, so that the coroutine's frame owns the peer across
  // its suspensions.
  static asio::awaitable<void> read_loop(std::shared_ptr<Peer> self) {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await self->ws_->async_read(buffer, tuple_awaitable);
      if (ec) {
        // Beast reports `closed` after a close handshake; a reset or a bare end of stream gives
        // false.
        self->ended_.put(ec == websocket::error::closed);
        co_return;
      }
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

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

struct TestWsServer::Impl {
  Options options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  Mailbox<std::shared_ptr<TestPeer>> peers;
  // Raised on the server's thread and read on the test's.
  std::atomic<int> refused{0};
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
      if (ec) co_return;
      // Each connection gets its own coroutine, so a slow handshake does not hold up the next
      // accept.
      asio::co_spawn(asio::make_strand(io), serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    if (tls) {
      beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(stream), *tls);
      auto [ec] =
          co_await tls_stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
      if (ec) co_return;
      co_await upgrade(std::make_unique<TlsStream>(std::move(tls_stream)));
    } else {
      co_await upgrade(std::make_unique<PlainStream>(std::move(stream)));
    }
  }

  template <class Stream>
  asio::awaitable<void> upgrade(std::unique_ptr<Stream> ws) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The request is read here rather than by the upgrade, so that its target can be checked while
    // a plain HTTP refusal is still possible. With the key "k1", "/api/ws/l2?api_key=k1" goes on
    // and "/api/ws/l2" gets the 401.
    auto [ec, n] = co_await http::async_read(ws->next_layer(), buffer, request, tuple_awaitable);
    if (ec) co_return;
    const std::string target(request.target());
    if (!options.api_key.empty() &&
        target.find("api_key=" + options.api_key) == std::string::npos) {
      ++refused;
      http::response<http::string_body> refusal{http::status::unauthorized, request.version()};
      refusal.body() = "bad api key";
      refusal.prepare_payload();
      co_await http::async_write(ws->next_layer(), refusal, tuple_awaitable);
      co_return;
    }
    auto [accept_ec] = co_await ws->async_accept(request, tuple_awaitable);
    if (accept_ec) co_return;
    auto peer = std::make_shared<Peer<Stream>>(std::move(ws), target);
    // Reading starts before the test can see the peer, so early messages are already being
    // collected.
    peer->start();
    peers.put(peer);
  }
};

TestWsServer::TestWsServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (!impl_->options.cert_file.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(impl_->options.cert_file);
    impl_->tls->use_private_key_file(impl_->options.key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free one, which port() reads back from the bound socket.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // The accept loop is queued before the thread starts, since run() returns at once when it has no
  // work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TestWsServer::~TestWsServer() {
  // The pending accept would keep run() going for ever, so the loop is stopped before the join.
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short TestWsServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string TestWsServer::url(const std::string& path) const {
  return (impl_->tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) + path;
}

std::shared_ptr<TestPeer> TestWsServer::accept(std::chrono::milliseconds timeout) {
  auto peer = impl_->peers.take(timeout);
  // An empty optional means the timeout passed; it becomes a null pointer.
  return peer ? *peer : nullptr;
}

int TestWsServer::refused() const {
  return impl_->refused;
}

}  // namespace ladderscope::testing
