#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/watch.hpp"
#include "broker/ibkr.hpp"
#include "error.hpp"
#include "feed/channels.hpp"
#include "feed/records.hpp"

namespace ladderscope {

// What the broker feed hands to the direct session: the record streams of one symbol, with
// `connected` telling whether its market depth is live. The broker sends no depth status and
// no band: those two channels are closed from the start.
struct DirectFeeds {
  FeedChannels channels;
  // Ready once the broker connection is closed (every task has let go of it, or it broke), so
  // that the next session can take the same client id.
  std::shared_future<void> connection_closed;
};

namespace ibkr_client {

// Connects to TWS at host:port (with the client-id fallback of ibkr::connect), then starts the
// depth, trade, RT Volume and company-info tasks and the release task on that one connection,
// and returns their streams; the connection error when no attempt succeeded, with nothing
// started. When `shutdown` turns true (or its sender goes) every task ends its request at TWS
// and lets go of the connection, which then closes and frees its client id; a shutdown while
// still connecting abandons the attempt with an error.
boost::asio::awaitable<Result<DirectFeeds>> subscribe(std::string symbol, std::string host,
                                                      std::uint16_t port, std::int32_t client_id,
                                                      std::int32_t rows,
                                                      async::WatchReceiver<bool> shutdown);

// The same on an open connection: steps after connecting. For tests.
DirectFeeds start_feeds(ibkr::ClientHandle client, const std::string& symbol, std::int32_t rows,
                        async::WatchReceiver<bool> shutdown);

}  // namespace ibkr_client
}  // namespace ladderscope
