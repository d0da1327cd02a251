/*
 * Runs one accepted TCP socket as a WebSocket over TLS. The context comes in by reference, so the
 * server's tls_ must still exist when the spawned coroutine starts.
 */
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ws_connection.hpp"

namespace ladderscope::sim {

asio::awaitable<void> serve_tls(asio::ip::tcp::socket socket, asio::ssl::context& tls,
                                std::uint64_t id, std::shared_ptr<WsShared> shared) {
  using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  auto connection =
      std::make_shared<WsConnection<Stream>>(id, std::move(shared), std::move(socket), tls);
  co_await connection->run();
}

}  // namespace ladderscope::sim
