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
// `connected` telling whether its market depth is live. The depth status carries what TWS
// says of the session (refusals, its own link, re-subscriptions, a reconnect's wait); nothing
// is sent while there is nothing to say. The broker sends no band: that channel is closed from
// the start.
struct DirectFeeds {
  FeedChannels channels;
  // Ready once the feed has ended and its last broker connection is closed, so that the next
  // session can take the same client id.
  std::shared_future<void> connection_closed;
};

// Where and what a direct session asks TWS for.
struct DirectRequest {
  std::string symbol;
  std::string host;
  std::uint16_t port = 0;
  std::int32_t client_id = 0;
  std::int32_t rows = 0;
  // After TWS closed the connection, connect again (after 5 s, backing off to a minute)
  // instead of ending the streams.
  bool reconnect = false;
};

namespace ibkr_client {

// Connects to TWS at host:port (with the client-id fallback of ibkr::connect), then starts the
// feed on that connection: the depth, trade, RT Volume and company-info requests, and a task
// that follows TWS's word on the session. Returns the streams; the connection error when no
// attempt succeeded, with nothing started. A depth halt (316) makes the depth request again;
// TWS's link restored with data lost (1101) makes depth, trades and RT Volume again; each
// time the book starts empty. When `shutdown` turns true (or its sender goes) every task ends
// its request at TWS and lets go of the connection, which then closes and frees its client id;
// a shutdown while still connecting, or while waiting to reconnect, wins at once.
boost::asio::awaitable<Result<DirectFeeds>> subscribe(DirectRequest request,
                                                      async::WatchReceiver<bool> shutdown);

}  // namespace ibkr_client
}  // namespace ladderscope
