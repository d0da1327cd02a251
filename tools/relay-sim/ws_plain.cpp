/*
 * Runs one accepted TCP socket as an unencrypted WebSocket session, with the coroutine holding a
 * shared pointer to the connection until run() finishes.
 */
#include "ws_connection.hpp"

namespace ladderscope::sim {

asio::awaitable<void> serve_plain(asio::ip::tcp::socket socket, std::uint64_t id,
                                  std::shared_ptr<WsShared> shared) {
  using Stream = websocket::stream<beast::tcp_stream>;
  auto connection =
      std::make_shared<WsConnection<Stream>>(id, std::move(shared), std::move(socket));
  co_await connection->run();
}

}  // namespace ladderscope::sim
