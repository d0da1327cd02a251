#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "async/channel.hpp"
#include "async/watch.hpp"
#include "book.hpp"
#include "l2_types.hpp"
#include "ibkr.hpp"
#include "luld.hpp"

namespace ladderscope {

// What a relay client's subscribe hands to the feed session: the receiving ends of the six
// record channels, and whether the relay link is up.
struct RelayFeedChannels {
  async::Receiver<DepthUpdate> depth;
  async::Receiver<TradeUpdate> trades;
  async::Receiver<RtVolumeUpdate> rt_volume;
  async::Receiver<std::optional<CompanyInfo>> company;
  async::Receiver<std::string> depth_status;
  async::Receiver<LuldUpdate> band;
  std::shared_ptr<std::atomic<bool>> connected;
};

// The six record channels of a relay feed (capacities as the feed session expects them) with
// `connected` false.
std::pair<RelaySenders, RelayFeedChannels> make_relay_channels(boost::asio::any_io_executor executor);

// The URL with the relay API key appended as the query parameter "api_key" (unencoded), or
// unchanged without a key. An empty key still adds the parameter.
std::string with_api_key(std::string url, const std::optional<std::string>& api_key);

namespace ws_client {

// How long the client waits before connecting again. Tests shorten it; the product never does.
struct Timings {
  std::chrono::milliseconds reconnect_delay = std::chrono::seconds(5);
};

// Starts the connection task for `symbol` on `executor` and returns its channels at once,
// without touching the network. The task connects to `url` (ws or wss), subscribes (and to
// the LULD band when `luld` is set), turns the relay's messages into records, and reconnects
// after every loss until `shutdown` turns true or a depth, trade or RT volume receiver is gone.
RelayFeedChannels subscribe(boost::asio::any_io_executor executor, std::string url,
                            std::string symbol, std::optional<std::string> api_key, bool luld,
                            async::WatchReceiver<bool> shutdown, Timings timings = {});

}  // namespace ws_client
}  // namespace ladderscope
