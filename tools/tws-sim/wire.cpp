/*
 * Turns simulator events into TWS wire messages, each builder appending fields to a fresh
 * FieldWriter and returning the result of framed(). Fields carry no names, so a reader finds each
 * one by its position: a field added, dropped or moved shifts all that follow. Builders that
 * branch on sv must use the version agreed with the client. Apart from the clock read in
 * error_message, the output depends on the arguments alone.
 */
#include "wire.hpp"

#include <chrono>

#include "tws/fields.hpp"
#include "tws/messages.hpp"

namespace ladderscope::tws_sim {

using tws::FieldWriter;

// No message id leads this frame: the first field is the server version itself, followed by a
// fixed connection time.
std::string version_reply(int sv) {
  return FieldWriter().add(sv).add("20250625 09:26:58 EST").framed();
}

std::string error_message(int sv, std::int64_t id, int code, const std::string& text) {
  FieldWriter out;
  out.add(tws::err_msg_id);
  // From server_version_error_time on, this message version field is gone and a timestamp closes
  // the frame instead, so both tests must use the same threshold.
  if (sv < tws::server_version_error_time) out.add(2);
  out.add(id).add(code).add(text);
  // Sent empty to hold its place, so that the time after it is not read as this field.
  if (sv >= tws::server_version_advanced_reject) out.add("");
  if (sv >= tws::server_version_error_time) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    out.add(static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  }
  return out.framed();
}

// The list goes out as one field, so a caller with several accounts must join them first.
std::string managed_accounts(const std::string& accounts) {
  return FieldWriter().add(tws::managed_accts_id).add(1).add(accounts).framed();
}

std::string next_valid_id(std::int64_t order_id) {
  return FieldWriter().add(tws::next_valid_id_id).add(1).add(order_id).framed();
}

// CONTRACT_DATA for a US stock with one secId and no ineligibility reasons.
std::string contract_data(int sv, std::int64_t req_id, const DemoCompany& company) {
  FieldWriter out;
  out.add(tws::contract_data_id);
  // Clients from server_version_size_rules on expect the request id right after the message id.
  if (sv < tws::server_version_size_rules) out.add(8);
  out.add(req_id).add(company.symbol).add("STK").add("");
  if (sv >= tws::server_version_last_trade_date) out.add("");
  out.add("0").add("").add("SMART").add("USD").add(company.symbol).add("NMS").add("NMS");
  out.add(company.con_id).add("0.01");
  if (sv < tws::server_version_size_rules) out.add("1");
  out.add("").add("ACTIVETIM,AD,LMT,MKT,STP").add("SMART,AMEX,NYSE,ARCA,NASDAQ,BATS,IEX");
  out.add("1").add("0").add(company.long_name).add(company.primary_exchange).add("");
  out.add(company.industry).add(company.category).add(company.subcategory).add("US/Eastern");
  out.add("20250624:0400-20250624:2000;20250625:0400-20250625:2000");
  out.add("20250624:0930-20250624:1600;20250625:0930-20250625:1600");
  // The 1 counts the tag and value pairs that follow; a second pair would need a 2 here.
  out.add("").add("").add("1").add("ISIN").add("US0000000000");
  out.add("1").add("").add("").add("26,26").add("").add("COMMON");
  // Tested with == because this single size field belongs to one version only; from
  // server_version_size_rules on, three size fields take its place.
  if (sv == tws::server_version_fractional_size) out.add("0.0001");
  if (sv >= tws::server_version_size_rules) out.add("0.0001").add("0.0001").add("100");
  // A count of zero, so no reason entries follow.
  if (sv >= tws::server_version_ineligibility) out.add("0");
  return out.framed();
}

// Holds only the request id, which ties it to the contract_data rows it ends.
std::string contract_data_end(std::int64_t req_id) {
  return FieldWriter().add(tws::contract_data_end_id).add(1).add(req_id).framed();
}

std::string market_depth_l2(int sv, std::int64_t req_id, int position, const std::string& maker,
                            int operation, int side, double price, double size) {
  FieldWriter out;
  out.add(tws::market_depth_l2_id).add(1).add(req_id).add(position).add(maker);
  out.add(operation).add(side).add(price).add(size);
  if (sv >= 146) out.add(true);
  return out.framed();
}

// Same order as market_depth_l2 but without the maker and the trailing flag, hence no sv
// parameter.
std::string market_depth(std::int64_t req_id, int position, int operation, int side, double price,
                         double size) {
  return FieldWriter()
      .add(tws::market_depth_id)
      .add(1)
      .add(req_id)
      .add(position)
      .add(operation)
      .add(side)
      .add(price)
      .add(size)
      .framed();
}

// The time is written as given, so its unit is the caller's duty.
std::string all_last_trade(std::int64_t req_id, std::int64_t time, double price, double size,
                           const std::string& exchange) {
  return FieldWriter()
      .add(tws::tick_by_tick_id)
      .add(req_id)
      .add(2)
      .add(time)
      .add(price)
      .add(size)
      .add(0)
      .add(exchange)
      .add("")
      .framed();
}

// Price and size travel in one frame, while tick_size reports a size alone.
std::string tick_price(std::int64_t req_id, int tick_type, double price, double size) {
  return FieldWriter()
      .add(tws::tick_price_id)
      .add(6)
      .add(req_id)
      .add(tick_type)
      .add(price)
      .add(size)
      .add(1)
      .framed();
}

std::string tick_size(std::int64_t req_id, int tick_type, double size) {
  return FieldWriter().add(tws::tick_size_id).add(6).add(req_id).add(tick_type).add(size).framed();
}

std::string tick_string(std::int64_t req_id, int tick_type, const std::string& value) {
  return FieldWriter()
      .add(tws::tick_string_id)
      .add(6)
      .add(req_id)
      .add(tick_type)
      .add(value)
      .framed();
}

// Unlike market_data_type, this has no version field between message id and request id.
std::string tick_req_params(std::int64_t req_id) {
  return FieldWriter().add(81).add(req_id).add("0.01").add("9c0001").add(3).framed();
}

std::string market_data_type(std::int64_t req_id, int type) {
  return FieldWriter().add(58).add(1).add(req_id).add(type).framed();
}

}  // namespace ladderscope::tws_sim
