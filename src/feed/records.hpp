// The records a feed session receives, whatever their source (relay over WebSocket or QUIC,
// or the broker): what every source produces and every consumer reads. Plain values only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ladderscope {

// Clear is no row's change: the source tells that every row of both sides is gone (a broker
// resets its depth feed, or a new subscription starts), and the rows that follow build the book
// afresh. No wire code maps to it.
enum class Operation : std::uint8_t { Insert = 0, Update = 1, Delete = 2, Clear = 3 };
enum class Side : std::uint8_t { Bid = 0, Ask = 1 };

// One change to one row of one side of the order book, or (operation Clear, the other fields
// unused) the emptying of the whole book.
struct DepthUpdate {
  std::int32_t position = 0;  // row identifier on its side, as the source numbers rows
  std::string market_maker;   // may be empty
  Operation operation = Operation::Insert;
  Side side = Side::Bid;
  double price = 0.0;
  std::int64_t size = 0;  // shares; 0 means the row is empty

  bool operator==(const DepthUpdate&) const = default;
};

// The record that empties the book.
inline DepthUpdate book_cleared() {
  DepthUpdate clear;
  clear.operation = Operation::Clear;
  return clear;
}

// Which side crossed the spread to print.
enum class Aggressor : std::uint8_t { None = 0, Buy = 1, Sell = 2 };

// One trade print.
struct TradeUpdate {
  std::string time;  // time of day as the source rendered it; shown verbatim
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;  // may be empty
  // Sources leave it None; the session sets it from its book when the print arrives.
  Aggressor aggressor = Aggressor::None;

  bool operator==(const TradeUpdate&) const = default;
};

// The day's cumulative volume and VWAP. Every record carries the latest value of both;
// a figure not yet known is 0.0.
struct RtVolumeUpdate {
  double volume = 0.0;
  double vwap = 0.0;

  bool operator==(const RtVolumeUpdate&) const = default;
};

// A description of the instrument; its channel carries it as an optional value.
struct CompanyInfo {
  std::string long_name;
  std::string industry;  // may be empty
  std::string category;  // may be empty

  bool operator==(const CompanyInfo&) const = default;
};

// The current limit-up/limit-down price band; 0.0 for a limit the source did not give.
struct LuldUpdate {
  double limit_up = 0.0;
  double limit_down = 0.0;

  bool operator==(const LuldUpdate&) const = default;
};

// The source's word on the depth subscription (a refusal, say), shown as it came; the empty
// text means there is nothing to report.
using DepthStatus = std::string;

// Conversions every producer applies when it fills a DepthUpdate.
Operation operation_from_code(std::int64_t code);  // 0 Insert, 2 Delete, anything else Update
Side side_from_broker(std::int64_t side);          // 1 Bid, anything else Ask
Side side_from_relay(std::string_view side);       // exactly "bid" is Bid, anything else Ask

// Share count from a floating point source value: truncated toward zero, saturated to the
// 64-bit range, and 0 for a value that is not a number.
std::int64_t size_from_float(double value);

// Truncated, saturated conversion to a 64-bit integer; NaN gives 0.
std::int64_t saturating_int64(double value);

}  // namespace ladderscope
