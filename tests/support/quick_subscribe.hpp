#pragma once

// The WebSocket client with a short reconnect wait, so that many relay restarts fit in a test.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/relay_session.hpp"
#include "relay/ws_client.hpp"

namespace ladderscope::testing {

inline RelaySubscribe quick_ws_subscribe() {
  return [](boost::asio::any_io_executor executor, std::string url, std::string symbol,
            std::optional<std::string> api_key, bool luld, async::WatchReceiver<bool> shutdown) {
    return ws_client::subscribe(std::move(executor), std::move(url), std::move(symbol),
                                std::move(api_key), luld, std::move(shutdown),
                                {.reconnect_delay = std::chrono::milliseconds(100)});
  };
}

}  // namespace ladderscope::testing
