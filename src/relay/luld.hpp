#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "async/channel.hpp"
#include "async/watch.hpp"
#include "feed/records.hpp"

namespace ladderscope {

namespace luld {

// The band stream's URL next to the relay's L2 URL: ".../api/ws/l2" becomes ".../api/ws/luld",
// ".../l2" becomes ".../luld", anything else loses its trailing slashes and gains
// "/api/ws/luld".
std::string derive_luld_ws_url(std::string_view l2_url);

// The wait before a new connection after a loss, as the log line names it.
inline constexpr std::chrono::seconds default_reconnect_delay{5};

// How long the band task waits. Tests shorten them; the product never does.
struct Timings {
  std::chrono::milliseconds enabled_check = std::chrono::seconds(1);
  std::chrono::milliseconds reconnect_delay = default_reconnect_delay;
};

// Starts the band task and returns its channel's receiving end at once. The task keeps a
// WebSocket to `url` open while `enabled` is set, subscribes to `symbol`, sends each band
// message as an LuldUpdate, sets `active` while subscribed, and reconnects after failures.
// It ends once `shutdown` turns true (closing its connection) or nobody receives its records
// any more.
async::Receiver<LuldUpdate> subscribe(boost::asio::any_io_executor executor, std::string url,
                                      std::string symbol,
                                      std::shared_ptr<std::atomic<bool>> enabled,
                                      std::shared_ptr<std::atomic<bool>> active,
                                      std::optional<std::string> api_key,
                                      async::WatchReceiver<bool> shutdown, Timings timings = {});

}  // namespace luld
}  // namespace ladderscope
