// The frames tws-sim sends, laid out for the negotiated server version as TWS lays them out.
#pragma once

#include <cstdint>
#include <string>

namespace ladderscope::tws_sim {

// Describes the messages the simulator can send, with one function per message that returns a
// complete frame for the caller to queue or write. The company record feeds only contract_data,
// which copies its fields into the reply. Functions that take sv need the negotiated version, and
// those that take req_id echo it so the client can match an answer to its request. Nothing is kept
// between calls, so sending frames in a sensible order is up to the caller.
struct DemoCompany {
  std::string symbol;
  std::int64_t con_id = 0;
  std::string long_name;
  std::string primary_exchange;
  std::string industry;
  std::string category;
  std::string subcategory;
};

std::string version_reply(int sv);
std::string error_message(int sv, std::int64_t id, int code, const std::string& text);
std::string managed_accounts(const std::string& accounts);
std::string next_valid_id(std::int64_t order_id);
std::string contract_data(int sv, std::int64_t req_id, const DemoCompany& company);
std::string contract_data_end(std::int64_t req_id);
std::string market_depth_l2(int sv, std::int64_t req_id, int position, const std::string& maker,
                            int operation, int side, double price, double size);
std::string market_depth(std::int64_t req_id, int position, int operation, int side, double price,
                         double size);
std::string all_last_trade(std::int64_t req_id, std::int64_t time, double price, double size,
                           const std::string& exchange);
std::string tick_price(std::int64_t req_id, int tick_type, double price, double size);
std::string tick_size(std::int64_t req_id, int tick_type, double size);
std::string tick_string(std::int64_t req_id, int tick_type, const std::string& value);
std::string tick_req_params(std::int64_t req_id);
std::string market_data_type(std::int64_t req_id, int type);

}  // namespace ladderscope::tws_sim
