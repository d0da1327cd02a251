/*
 * Builds the six bounded record channels of a feed session and sorts their ends into a bundle for
 * the source and one for the session.
 */
#include "feed/channels.hpp"

namespace ladderscope {

std::pair<FeedSenders, FeedChannels> make_feed_channels(boost::asio::any_io_executor executor) {
  auto [depth_tx, depth_rx] = async::make_channel<DepthUpdate>(executor, 1000);
  auto [trades_tx, trades_rx] = async::make_channel<TradeUpdate>(executor, 1000);
  auto [volume_tx, volume_rx] = async::make_channel<RtVolumeUpdate>(executor, 200);
  auto [company_tx, company_rx] = async::make_channel<std::optional<CompanyInfo>>(executor, 4);
  auto [status_tx, status_rx] = async::make_channel<DepthStatus>(executor, 16);
  auto [band_tx, band_rx] = async::make_channel<LuldUpdate>(executor, 50);
  // Both bundles are filled by position, so the order here must follow the members of each struct.
  // The link flag leaves only with the receiving bundle, starting false.
  return {FeedSenders{std::move(depth_tx), std::move(trades_tx), std::move(volume_tx),
                      std::move(company_tx), std::move(status_tx), std::move(band_tx)},
          FeedChannels{std::move(depth_rx), std::move(trades_rx), std::move(volume_rx),
                       std::move(company_rx), std::move(status_rx), std::move(band_rx),
                       std::make_shared<std::atomic<bool>>(false)}};
}

}  // namespace ladderscope
