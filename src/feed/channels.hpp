// The channel bundle of one feed session: a source fills the senders, the session's
// fold drains the receivers into its market state.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "async/channel.hpp"
#include "feed/records.hpp"

namespace ladderscope {

// The sending ends of the six record channels, as a source fills them.
struct FeedSenders {
  async::Sender<DepthUpdate> depth;
  async::Sender<TradeUpdate> trades;
  async::Sender<RtVolumeUpdate> rt_volume;
  async::Sender<std::optional<CompanyInfo>> company;
  async::Sender<DepthStatus> depth_status;
  async::Sender<LuldUpdate> band;
};

// What a source's subscribe hands to the feed session: the receiving ends of the six record
// channels, and whether the source's link is up.
struct FeedChannels {
  async::Receiver<DepthUpdate> depth;
  async::Receiver<TradeUpdate> trades;
  async::Receiver<RtVolumeUpdate> rt_volume;
  async::Receiver<std::optional<CompanyInfo>> company;
  async::Receiver<DepthStatus> depth_status;
  async::Receiver<LuldUpdate> band;
  std::shared_ptr<std::atomic<bool>> connected;
  // Only a replay's: the recorded time (nanoseconds) of the record last sent, by which the
  // history is cut instead of the arrival time.
  std::shared_ptr<std::atomic<std::int64_t>> recorded_at = {};
};

// The six record channels with the capacities the feed session expects, and `connected` false.
std::pair<FeedSenders, FeedChannels> make_feed_channels(boost::asio::any_io_executor executor);

}  // namespace ladderscope
