/*
 * Pairs the sending and receiving ends of a feed session's channels, and keeps a replay's times in
 * one queue per kind, under one mutex so that the putting and taking sides may run on different
 * threads.
 */
#include "feed/channels.hpp"

namespace ladderscope {

void RecordedTimes::put(Kind kind, std::int64_t at) {
  std::lock_guard lock(mutex_);
  times_[static_cast<std::size_t>(kind)].push_back(at);
}

void RecordedTimes::take(Kind kind, std::size_t count, std::vector<std::int64_t>& out) {
  const auto k = static_cast<std::size_t>(kind);
  out.clear();
  std::lock_guard lock(mutex_);
  std::deque<std::int64_t>& times = times_[k];
  for (std::size_t i = 0; i < count; ++i) {
    // With 5 and 7 queued, a count of 3 yields 5, 7, 7. The last time outlives the call, and is 0
    // until a first one is taken.
    if (!times.empty()) {
      last_[k] = times.front();
      times.pop_front();
    }
    out.push_back(last_[k]);
  }
}

std::pair<FeedSenders, FeedChannels> make_feed_channels(boost::asio::any_io_executor executor) {
  auto [depth_tx, depth_rx] = async::make_channel<DepthUpdate>(executor, 1000);
  auto [trades_tx, trades_rx] = async::make_channel<TradeUpdate>(executor, 1000);
  auto [volume_tx, volume_rx] = async::make_channel<RtVolumeUpdate>(executor, 200);
  auto [company_tx, company_rx] = async::make_channel<std::optional<CompanyInfo>>(executor, 4);
  auto [status_tx, status_rx] = async::make_channel<DepthStatus>(executor, 16);
  auto [band_tx, band_rx] = async::make_channel<LuldUpdate>(executor, 50);
  // Members are initialized by position, so the order here must follow both structs;
  // recorded_times stays null.
  return {FeedSenders{std::move(depth_tx), std::move(trades_tx), std::move(volume_tx),
                      std::move(company_tx), std::move(status_tx), std::move(band_tx)},
          FeedChannels{std::move(depth_rx), std::move(trades_rx), std::move(volume_rx),
                       std::move(company_rx), std::move(status_rx), std::move(band_rx),
                       std::make_shared<std::atomic<bool>>(false)}};
}

}  // namespace ladderscope
