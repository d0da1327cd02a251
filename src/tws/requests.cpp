/*
 * Turns a request and its contract into the bytes of one TWS frame, keeping no state between
 * calls. Each encoder writes a message id and then its own fields in the fixed order TWS reads
 * them. The encoders that carry caller text end in checked(), which can fail; those built from
 * numbers alone frame their fields directly and return a plain string. opening_bytes stands apart:
 * it goes out before the server version that req_contract_details depends on has been negotiated.
 */
#include "tws/requests.hpp"

#include <cstdint>

#include "tws/fields.hpp"

namespace ladderscope::tws {
namespace {

enum OutgoingId : int {
  req_mkt_data_id = 1,
  cancel_mkt_data_id = 2,
  req_contract_data_id = 9,
  req_mkt_depth_id = 10,
  cancel_mkt_depth_id = 11,
  start_api_id = 71,
  req_tick_by_tick_id = 97,
  cancel_tick_by_tick_id = 98,
};

// The contract run shared by every request here, from conId through tradingClass. Strike is
// sent as "0" for "not set", which TWS accepts for stocks.
void add_contract(FieldWriter& out, const Contract& contract) {
  // TWS tells fields apart by position, so an unset one is still written. Leaving out an empty
  // right, for example, would make the multiplier be read as the right.
  out.add(contract.con_id)
      .add(contract.symbol)
      .add(contract.sec_type)
      .add(contract.last_trade_date_or_contract_month)
      .add(contract.strike)
      .add(contract.right)
      .add(contract.multiplier)
      .add(contract.exchange)
      .add(contract.primary_exchange)
      .add(contract.currency)
      .add(contract.local_symbol)
      .add(contract.trading_class);
}

// Validity is asked for once, after the last field, so the encoders can chain add() calls without
// testing each text.
Result<std::string> checked(const FieldWriter& out) {
  if (!out.valid()) return Error("request holds characters outside printable ASCII");
  return out.framed();
}

}  // namespace

std::string opening_bytes(int min_version, int max_version) {
  // Appended, not "v" + ...: g++ 12 at -O3 warns falsely (-Wrestrict) on the concatenation.
  std::string range = "v";
  // The default bounds give "v157..200"; equal bounds of 176 give just "v176".
  range += std::to_string(min_version);
  if (max_version != min_version) range += ".." + std::to_string(max_version);
  // The explicit length keeps the NUL, at which the literal would otherwise end. The prefix stays
  // outside the length-prefixed part.
  return std::string("API\0", 4) + frame(range);
}

std::string start_api(int client_id) {
  return FieldWriter().add(start_api_id).add(2).add(client_id).add("").framed();
}

Result<std::string> req_contract_details(int server_version, int req_id, const Contract& contract) {
  FieldWriter out;
  out.add(req_contract_data_id).add(8).add(req_id);
  add_contract(out, contract);
  out.add(false).add("").add("");  // includeExpired, secIdType, secId
  // Servers from 176 on read one field more; for 175 the message ends with secId.
  if (server_version >= server_version_issuer_id) out.add("");
  return checked(out);
}

Result<std::string> req_mkt_depth(int req_id, const Contract& contract, int rows,
                                  bool smart_depth) {
  FieldWriter out;
  out.add(req_mkt_depth_id).add(5).add(req_id);
  add_contract(out, contract);
  out.add(rows).add(smart_depth).add("");
  return checked(out);
}

std::string cancel_mkt_depth(int req_id, bool smart_depth) {
  return FieldWriter().add(cancel_mkt_depth_id).add(1).add(req_id).add(smart_depth).framed();
}

Result<std::string> req_tick_by_tick(int req_id, const Contract& contract,
                                     std::string_view tick_type, int number_of_ticks,
                                     bool ignore_size) {
  FieldWriter out;
  // The request id follows the message id directly here: request 7 starts 97, 7, where a depth
  // request starts 10, 5, 7.
  out.add(req_tick_by_tick_id).add(req_id);
  add_contract(out, contract);
  out.add(tick_type).add(number_of_ticks).add(ignore_size);
  return checked(out);
}

std::string cancel_tick_by_tick(int req_id) {
  return FieldWriter().add(cancel_tick_by_tick_id).add(req_id).framed();
}

Result<std::string> req_mkt_data(int req_id, const Contract& contract,
                                 std::string_view generic_ticks, bool snapshot,
                                 bool regulatory_snapshot) {
  FieldWriter out;
  out.add(req_mkt_data_id).add(11).add(req_id);
  add_contract(out, contract);
  // No combo legs (stocks only) and no delta-neutral contract.
  out.add(false).add(generic_ticks).add(snapshot).add(regulatory_snapshot).add("");
  return checked(out);
}

std::string cancel_mkt_data(int req_id) {
  return FieldWriter().add(cancel_mkt_data_id).add(2).add(req_id).framed();
}

}  // namespace ladderscope::tws
