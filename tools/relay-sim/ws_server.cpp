/*
 * Accepts TCP connections on one port and spawns a detached coroutine for each, over TLS when a
 * context was built and plain otherwise. listen() must come before start(), because the accept
 * loop needs an open acceptor and ends once it finds it closed. The connections share one WsShared
 * with the server, and stop() walks its live map to end them. The done callback runs at once if
 * that map is empty, otherwise from WsShared::forget when the last entry goes.
 */
#include "ws_server.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope::sim {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::ssl::context make_tls_context(const std::string& cert_file, const std::string& key_file) {
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                  asio::ssl::context::no_tlsv1_1);
  tls.use_certificate_chain_file(cert_file);
  tls.use_private_key_file(key_file, asio::ssl::context::pem);
  return tls;
}

}  // namespace

WsServer::WsServer(asio::io_context& io, WsSettings settings, std::shared_ptr<MarketHub> hub,
                   EventLog& log)
    : io_(io),
      shared_(std::make_shared<WsShared>(
          WsShared{std::move(settings), std::move(hub), log, {}, false, {}})),
      acceptor_(io),
      grace_(io) {
  const auto& s = shared_->settings;
  // TLS needs both files; if either is missing, tls_ stays empty and accept_loop serves plain ws.
  if (s.cert_file && s.key_file) tls_.emplace(make_tls_context(*s.cert_file, *s.key_file));
}

WsServer::~WsServer() = default;

tcp::endpoint WsServer::listen() {
  const tcp::endpoint endpoint(asio::ip::make_address(shared_->settings.host),
                               shared_->settings.port);
  acceptor_.open(endpoint.protocol());
  // Must precede bind, so that a restarted server can take a port whose old connections linger in
  // TIME_WAIT.
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  return acceptor_.local_endpoint();
}

void WsServer::start() {
  asio::co_spawn(io_, accept_loop(), asio::detached);
}

asio::awaitable<void> WsServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (!acceptor_.is_open()) co_return;  // stopped
      continue;                             // e.g. out of descriptors: keep serving the others
    }
    socket.set_option(tcp::no_delay(true));
    const std::uint64_t id = next_id_++;
    boost::system::error_code ignored;
    // A peer that has already hung up yields a default endpoint here instead of an exception.
    const auto peer = socket.remote_endpoint(ignored);
    shared_->log.write(
        fmt::format("#{} connect from {}:{}", id, peer.address().to_string(), peer.port()));
    if (tls_) {
      asio::co_spawn(io_, serve_tls(std::move(socket), *tls_, id, shared_), asio::detached);
    } else {
      asio::co_spawn(io_, serve_plain(std::move(socket), id, shared_), asio::detached);
    }
  }
}

void WsServer::stop(std::function<void()> done) {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  // Set before live is checked, because forget() calls on_last_gone only while stopping is true.
  shared_->stopping = true;
  if (shared_->live.empty()) {
    done();
    return;
  }
  // Cancelling grace_ completes its wait with an error, so the handler below returns without
  // cutting anything. The captured this means the server must still exist when the last connection
  // goes.
  shared_->on_last_gone = [this, done] {
    grace_.cancel();
    done();
  };
  // Close frames first; whoever has not finished the close handshake in time is cut off.
  const auto live = shared_->live;
  // Walks a copy, since a forget() during the loop would erase from shared_->live and invalidate
  // its iterator.
  for (const auto& [id, connection] : live) connection->shut_down();
  grace_.expires_after(std::chrono::seconds(2));
  grace_.async_wait([shared = shared_](boost::system::error_code ec) {
    if (ec) return;
    const auto live = shared->live;
    for (const auto& [id, connection] : live) connection->force_close();
  });
}

}  // namespace ladderscope::sim
