// The streaming requests of one direct session on one connection, each as a task: it makes
// its request, forwards what comes as feed records, tells the status board what TWS says, and
// ends its request at TWS when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/watch.hpp"
#include "broker/ibkr.hpp"
#include "broker/status_board.hpp"
#include "feed/records.hpp"

namespace ladderscope::ibkr {

// Why the tasks of a round of requests are asked to end: the requests are made again on the
// same connection (TWS lost their data), or the session ends.
enum class Stop { None, Resubscribe, Shutdown };

// What the tasks of one round share. The round is over once every task has let go of `alive`.
struct Round {
  ClientHandle client;
  std::string symbol;
  std::shared_ptr<StatusBoard> status;
  async::WatchReceiver<Stop> stop;
  std::shared_ptr<async::WatchSender<bool>> alive;
};

// Depth rows. `fresh_book`: the book of an earlier request is emptied first. TWS's reset (317)
// empties it and the rows that follow build it again; a halt (316) ends the request and makes
// it again, at most once per `resubscribe_gap`. `connected` turns false when the stream ends
// for any reason but a round's end.
boost::asio::awaitable<void> depth_task(Round round, std::int32_t rows, bool fresh_book,
                                        async::Sender<DepthUpdate> out,
                                        std::shared_ptr<std::atomic<bool>> connected);
boost::asio::awaitable<void> trade_task(Round round, async::Sender<TradeUpdate> out);
// Volume and VWAP; `tracker` outlives the round, so that a new request does not take the VWAP
// back to nothing before its first RT Volume text.
boost::asio::awaitable<void> rtvolume_task(Round round, std::shared_ptr<RtVolumeTracker> tracker,
                                           async::Sender<RtVolumeUpdate> out);

inline constexpr std::chrono::seconds resubscribe_gap{5};

}  // namespace ladderscope::ibkr
