#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "async/watch.hpp"
#include "feed/channels.hpp"

namespace ladderscope {

namespace ws_client {

// The wait before a new connection after a loss, as the log line names it.
inline constexpr std::chrono::seconds default_reconnect_delay{5};

// How long the client waits before connecting again. Tests shorten it; the product never does.
struct Timings {
  std::chrono::milliseconds reconnect_delay = default_reconnect_delay;
};

// Starts the connection task for `symbol` on `executor` and returns its channels at once,
// without touching the network. The task connects to `url` (ws or wss), subscribes (and to
// the LULD band when `luld` is set), turns the relay's messages into records, and reconnects
// after every loss until `shutdown` turns true or a depth, trade or RT volume receiver is gone.
FeedChannels subscribe(boost::asio::any_io_executor executor, std::string url, std::string symbol,
                       std::optional<std::string> api_key, bool luld,
                       async::WatchReceiver<bool> shutdown, Timings timings = {});

}  // namespace ws_client
}  // namespace ladderscope
