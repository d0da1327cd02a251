#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/watch.hpp"
#include "error.hpp"
#include "feed/records.hpp"
#include "tws/client.hpp"

namespace ladderscope {

namespace ibkr {

// The shared handle to one broker connection; the connection closes when the last copy goes.
using ClientHandle = std::shared_ptr<tws::Client>;

// The instrument of every broker request: the symbol as given, a stock on SMART in USD.
tws::Contract stock_contract(const std::string& symbol);

// One connection attempt with one client id. The product's attempt opens a TWS connection;
// tests put a scripted one in its place.
using ConnectAttempt = std::function<boost::asio::awaitable<Result<ClientHandle>>(
    const std::string& host, std::uint16_t port, std::int32_t client_id)>;

ConnectAttempt tws_connect_attempt(boost::asio::any_io_executor executor);

// Connects with client ids base, base + 1, ... (at most ten) while TWS reports the id in use or
// closes the connection during the handshake; any other error, or the tenth, is returned.
// Arguments are taken by value: the coroutine runs after the call's temporaries are gone.
boost::asio::awaitable<Result<ClientHandle>> connect(std::string host, std::uint16_t port,
                                                     std::int32_t base_client_id,
                                                     ConnectAttempt attempt);
boost::asio::awaitable<Result<ClientHandle>> connect(std::string host, std::uint16_t port,
                                                     std::int32_t base_client_id);

// The first contract-details entry of the symbol as a CompanyInfo; nothing (after a WARN line)
// when the request fails or finds nothing.
boost::asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(ClientHandle client,
                                                                      std::string symbol);

// Broker rows and prints as feed records.
DepthUpdate convert_depth_l2(const tws::DepthL2Row& row);
DepthUpdate convert_depth(const tws::DepthRow& row);
TradeUpdate convert_trade(const tws::TradeTick& tick);

// "HH:MM:SS" of a Unix time in UTC.
std::string utc_time_of_day(std::int64_t unix_seconds);

// The VWAP, fifth of the semicolon-separated fields of an RT Volume text, in plain decimal
// notation (or inf, infinity, nan in any case); nothing when absent or not such a number.
std::optional<double> parse_rtvolume_vwap(std::string_view text);

// Pairs the day volume (tick 8) with the VWAP (RT Volume text, tick 48): each one that
// arrives yields a record carrying the latest of both.
class RtVolumeTracker {
 public:
  std::optional<RtVolumeUpdate> on_volume(double volume);
  std::optional<RtVolumeUpdate> on_rt_volume_text(std::string_view text);

 private:
  RtVolumeUpdate last_;
};

}  // namespace ibkr
}  // namespace ladderscope
