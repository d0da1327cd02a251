/*
 * Wraps an accepted TCP socket in a Beast WebSocket stream without TLS and passes it to upgrade().
 */
#include "support/ws_test_peer.hpp"

namespace ladderscope::testing::ws_test {

asio::awaitable<void> serve_plain(const Upgrades& upgrades, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  co_await upgrade(upgrades,
                   std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(stream)));
}

}  // namespace ladderscope::testing::ws_test
