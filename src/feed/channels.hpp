// The channel bundle of one feed session: a source fills the senders, the session's
// fold drains the receivers into its market state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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

// The recorded time (nanoseconds) of each depth record and each print a replay sends, in the
// order sent. A replay reads ahead of the fold, so a time per record, not the newest, tells
// when each happened. The replay puts a time before it sends the record; the fold takes as
// many as the records it applies.
class RecordedTimes {
 public:
  explicit RecordedTimes(std::int64_t session_started) : session_started_(session_started) {}
  enum class Kind { depth, trade };
  // When the recorded session began, on the recording's clock: what its times count from.
  std::int64_t session_started() const { return session_started_; }
  void put(Kind kind, std::int64_t at);
  // The times of the next `count` records of `kind`, oldest first; a record without one
  // (never, from a replay) takes the last time given.
  void take(Kind kind, std::size_t count, std::vector<std::int64_t>& out);

 private:
  const std::int64_t session_started_;
  std::mutex mutex_;
  std::deque<std::int64_t> times_[2];
  std::int64_t last_[2] = {0, 0};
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
  // Only a replay's: each depth record's and print's recorded time, by which the history is
  // cut instead of the arrival time.
  std::shared_ptr<RecordedTimes> recorded_times = {};
};

// The six record channels with the capacities the feed session expects, and `connected` false.
std::pair<FeedSenders, FeedChannels> make_feed_channels(boost::asio::any_io_executor executor);

}  // namespace ladderscope
