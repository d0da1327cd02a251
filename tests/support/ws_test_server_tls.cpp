/*
 * Runs the server side of the TLS handshake on an accepted socket, then passes the encrypted
 * stream to upgrade(), as serve_plain does with a bare one.
 */
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/ws_test_peer.hpp"

namespace ladderscope::testing::ws_test {

asio::awaitable<void> serve_tls(const Upgrades& upgrades, tcp::socket socket,
                                asio::ssl::context& tls) {
  using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  beast::ssl_stream<beast::tcp_stream> tls_stream(beast::tcp_stream(std::move(socket)), tls);
  auto [ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
  // A client that fails the handshake never reaches upgrade().
  if (ec) co_return;
  co_await upgrade(upgrades, std::make_unique<TlsStream>(std::move(tls_stream)));
}

}  // namespace ladderscope::testing::ws_test
