/*
 * Runs a WebSocket server on loopback, with one background thread driving the accept loop and the
 * connections. A socket goes from accept_loop() through serve() to the upgrade, which puts the
 * finished peer into a mailbox where accept() picks it up on the test's thread.
 */
#include "support/ws_test_server.hpp"

#include <optional>
#include <thread>

#include "support/ws_test_peer.hpp"

namespace ladderscope::testing {

using namespace ws_test;

struct TestWsServer::Impl {
  Options options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  Mailbox<std::shared_ptr<TestPeer>> peers;
  std::atomic<int> refused{0};
  // Optional because its references rule out default construction; the constructor fills it before
  // a connection can arrive.
  std::optional<Upgrades> upgrades;
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
      if (ec) co_return;
      // Spawned separately, so a slow handshake does not hold up the next accept.
      asio::co_spawn(asio::make_strand(io), serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (tls) {
      co_await serve_tls(*upgrades, std::move(socket), *tls);
    } else {
      co_await serve_plain(*upgrades, std::move(socket));
    }
  }
};

TestWsServer::TestWsServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->upgrades.emplace(Upgrades{impl_->options.api_key, impl_->refused, impl_->peers});
  if (!impl_->options.cert_file.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(impl_->options.cert_file);
    impl_->tls->use_private_key_file(impl_->options.key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TestWsServer::~TestWsServer() {
  // Makes run() return even with connections open; the join then ensures the thread is done before
  // impl_ is destroyed.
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
  return peer ? *peer : nullptr;
}

int TestWsServer::refused() const {
  return impl_->refused;
}

}  // namespace ladderscope::testing
