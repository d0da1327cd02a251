// Encoders for the requests the viewer makes, each returning a whole frame. Fields that exist
// only from some server version on follow `server_version`, the number negotiated at connect.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace ladderscope::tws {

// The versions we speak: SMART depth with its row marker and tick-by-tick with its ignore-size
// field are all there from 157; from 201 on TWS switches to binary message ids and protobuf.
inline constexpr int min_server_version = 157;
inline constexpr int max_server_version = 200;

inline constexpr int server_version_issuer_id = 176;

// The instrument fields every request of ours carries; the defaults are TWS's "not set".
struct Contract {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  double strike = 0.0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
};

// "API\0" and the length-prefixed version range: the first bytes a client sends.
std::string opening_bytes(int min_version = min_server_version,
                          int max_version = max_server_version);

std::string start_api(int client_id);

// The request frames. An error when a text holds characters TWS cannot take.
Result<std::string> req_contract_details(int server_version, int req_id, const Contract& contract);
Result<std::string> req_mkt_depth(int req_id, const Contract& contract, int rows, bool smart_depth);
std::string cancel_mkt_depth(int req_id, bool smart_depth);
Result<std::string> req_tick_by_tick(int req_id, const Contract& contract,
                                     std::string_view tick_type, int number_of_ticks,
                                     bool ignore_size);
std::string cancel_tick_by_tick(int req_id);
Result<std::string> req_mkt_data(int req_id, const Contract& contract,
                                 std::string_view generic_ticks, bool snapshot,
                                 bool regulatory_snapshot);
std::string cancel_mkt_data(int req_id);

}  // namespace ladderscope::tws
