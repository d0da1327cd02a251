// The messages TWS sends that the viewer reads, decoded for the negotiated server version.
// Everything else decodes as Unhandled and is skipped whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"

namespace ladderscope::tws {

inline constexpr int server_version_fractional_size = 163;
inline constexpr int server_version_size_rules = 164;
inline constexpr int server_version_advanced_reject = 166;
inline constexpr int server_version_fund_fields = 179;
inline constexpr int server_version_last_trade_date = 182;
inline constexpr int server_version_ineligibility = 186;
inline constexpr int server_version_error_time = 194;

enum IncomingId : int {
  tick_price_id = 1,
  tick_size_id = 2,
  err_msg_id = 4,
  next_valid_id_id = 9,
  contract_data_id = 10,
  market_depth_id = 12,
  market_depth_l2_id = 13,
  managed_accts_id = 15,
  tick_generic_id = 45,
  tick_string_id = 46,
  contract_data_end_id = 52,
  tick_by_tick_id = 99,
};

// ERR_MSG: an error, warning or notice; `id` is a request id or -1 for the session.
struct ServerMessage {
  std::int64_t id = -1;
  int code = 0;
  std::string text;
};

struct NextValidId {
  std::int64_t order_id = 0;
};

struct ManagedAccounts {
  std::string accounts;  // comma-separated
};

// The parts of one CONTRACT_DATA entry the viewer reads.
struct ContractDetails {
  std::int64_t req_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string exchange;
  std::string currency;
  std::int64_t con_id = 0;
  std::string long_name;
  std::string primary_exchange;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string stock_type;
};

struct ContractDetailsEnd {
  std::int64_t req_id = 0;
};

// MARKET_DEPTH: a book row without market maker. Side 0 is ask, 1 bid; operation 0 insert,
// 1 update, 2 delete. A size TWS left unset is NaN.
struct DepthRow {
  std::int64_t req_id = 0;
  std::int32_t position = 0;
  std::int32_t operation = 0;
  std::int32_t side = 0;
  double price = 0.0;
  double size = 0.0;
};

// MARKET_DEPTH_L2: a book row with its market maker (the exchange, for SMART depth).
struct DepthL2Row {
  std::int64_t req_id = 0;
  std::int32_t position = 0;
  std::string market_maker;
  std::int32_t operation = 0;
  std::int32_t side = 0;
  double price = 0.0;
  double size = 0.0;
  bool smart_depth = false;
};

// TICK_BY_TICK of type 1 (Last) or 2 (AllLast); `time` in seconds since the Unix epoch.
struct TradeTick {
  std::int64_t req_id = 0;
  int tick_type = 0;
  std::int64_t time = 0;
  double price = 0.0;
  double size = 0.0;
  bool past_limit = false;
  bool unreported = false;
  std::string exchange;
  std::string special_conditions;
};

// TICK_BY_TICK of another type (BidAsk, MidPoint, none): addressed, but not read further.
struct OtherTickByTick {
  std::int64_t req_id = 0;
  int tick_type = 0;
};

struct TickPrice {
  std::int64_t req_id = 0;
  int tick_type = 0;
  double price = 0.0;
  double size = 0.0;
  int attributes = 0;
};

struct TickSize {
  std::int64_t req_id = 0;
  int tick_type = 0;
  double size = 0.0;
};

struct TickString {
  std::int64_t req_id = 0;
  int tick_type = 0;
  std::string value;
};

struct TickGeneric {
  std::int64_t req_id = 0;
  int tick_type = 0;
  double value = 0.0;
};

struct Unhandled {
  int message_id = 0;
};

using Incoming = std::variant<ServerMessage, NextValidId, ManagedAccounts, ContractDetails,
                              ContractDetailsEnd, DepthRow, DepthL2Row, TradeTick, OtherTickByTick,
                              TickPrice, TickSize, TickString, TickGeneric, Unhandled>;

// Decodes one frame's payload (without its length prefix). Fields after the last known one are
// ignored; a missing field or one that does not parse is an error.
Result<Incoming> decode_message(std::string_view payload, int server_version);

// The request id an incoming message is addressed to, if it has one.
std::int64_t addressed_request(const Incoming& message);

// The version reply that answers the opening bytes: the negotiated version and TWS's time.
struct VersionReply {
  int server_version = 0;
  std::string connection_time;
};
Result<VersionReply> decode_version_reply(std::string_view payload);

}  // namespace ladderscope::tws
