/*
 * Decodes payloads into typed messages. decode_message() puts a FieldReader on the payload, and
 * decode_fields() reads the message id and picks the layout, with the server version deciding
 * which fields are present. The helpers share that one reader, so each continues where the
 * previous read stopped, and a field skipped too often or too seldom shifts all later ones. They
 * report bad input by throwing MalformedMessage, which the two public decoders turn into an Error.
 * addressed_request() then gives the request id a decoded message belongs to.
 */
#include "tws/messages.hpp"

#include <limits>

#include "tws/fields.hpp"

namespace ladderscope::tws {
namespace {

// Throws instead of cutting off the high bits: 4294967297 would otherwise turn into 1 and pass for
// a valid position or code.
std::int32_t narrow(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw MalformedMessage("integer out of range: " + std::to_string(value));
  }
  return static_cast<std::int32_t>(value);
}

ServerMessage decode_error(FieldReader& in, int sv) {
  ServerMessage out;
  // Older servers send one more field in front; left unread, it would be taken for the id.
  if (sv < server_version_error_time) in.skip();  // version
  out.id = in.integer();
  out.code = narrow(in.integer());
  out.text = std::string(in.text());
  return out;
}

// The CONTRACT_DATA layout, strictly in order: conditional fields must be consumed to reach
// the later ones.
ContractDetails decode_contract_data(FieldReader& in, int sv) {
  ContractDetails out;
  if (sv < server_version_size_rules) in.skip();  // message version (8 in our range)
  out.req_id = in.integer();
  out.symbol = std::string(in.text());
  out.sec_type = std::string(in.text());
  // skip() accepts any text, whereas the integer() and number() calls whose result is dropped
  // still reject the message if the field is not numeric.
  in.skip();                                            // lastTradeDateOrContractMonth
  if (sv >= server_version_last_trade_date) in.skip();  // lastTradeDate
  (void)in.number();                                    // strike
  in.skip();                                            // right
  out.exchange = std::string(in.text());
  out.currency = std::string(in.text());
  in.skip(3);  // localSymbol, marketName, tradingClass
  out.con_id = in.integer();
  (void)in.number();                              // minTick
  if (sv < server_version_size_rules) in.skip();  // mdSizeMultiplier
  in.skip(3);                                     // multiplier, orderTypes, validExchanges
  (void)in.integer();                             // priceMagnifier
  (void)in.integer();                             // underConId
  out.long_name = std::string(in.text());
  out.primary_exchange = std::string(in.text());
  in.skip();  // contractMonth
  out.industry = std::string(in.text());
  out.category = std::string(in.text());
  out.subcategory = std::string(in.text());
  in.skip(4);         // timeZoneId, tradingHours, liquidHours, evRule
  (void)in.number();  // evMultiplier
  const std::int64_t sec_ids = in.integer();
  // Checked before the cast, since a negative count would become a huge unsigned one. An empty
  // field counts as 0.
  if (sec_ids < 0 || sec_ids > 1000) throw MalformedMessage("implausible secId count");
  // Each entry takes two fields, so a count of 3 skips 6.
  in.skip(static_cast<std::size_t>(sec_ids) * 2);
  (void)in.integer();  // aggGroup
  in.skip(3);          // underSymbol, underSecType, marketRuleIds
  in.skip();           // realExpirationDate
  // The last field required: a message that ends before it is malformed as a whole, and no partial
  // details are returned.
  out.stock_type = std::string(in.text());
  // What follows (size rules, fund fields, ineligibility reasons) is not read; the frame
  // boundary keeps it from spilling into the next message.
  return out;
}

// The caller has already consumed the request id and tick type, so reading starts at the time.
TradeTick decode_trade(FieldReader& in, std::int64_t req_id, int tick_type) {
  TradeTick out;
  out.req_id = req_id;
  out.tick_type = tick_type;
  out.time = in.integer();
  out.price = in.number();
  out.size = in.decimal();
  // Two independent bits: 1 sets past_limit, 2 sets unreported, 3 sets both.
  const std::int64_t mask = in.integer();
  out.past_limit = (mask & 1) != 0;
  out.unreported = (mask & 2) != 0;
  out.exchange = std::string(in.text());
  out.special_conditions = std::string(in.text());
  return out;
}

Incoming decode_fields(FieldReader& in, int sv) {
  const std::int64_t id = in.integer();
  switch (id) {
    case err_msg_id:
      return decode_error(in, sv);
    case next_valid_id_id: {
      // The field after the message id is passed over unread here, as in the other cases that
      // start with a skip. Tick-by-tick messages have no such field and go straight to the request
      // id.
      in.skip();
      return NextValidId{in.integer()};
    }
    case managed_accts_id: {
      in.skip();
      return ManagedAccounts{std::string(in.text())};
    }
    case contract_data_id:
      return decode_contract_data(in, sv);
    case contract_data_end_id: {
      in.skip();
      return ContractDetailsEnd{in.integer()};
    }
    case market_depth_id: {
      in.skip();
      DepthRow row;
      row.req_id = in.integer();
      row.position = narrow(in.integer());
      row.operation = narrow(in.integer());
      row.side = narrow(in.integer());
      row.price = in.number();
      row.size = in.decimal();
      return row;
    }
    case market_depth_l2_id: {
      in.skip();
      DepthL2Row row;
      row.req_id = in.integer();
      row.position = narrow(in.integer());
      // This field sits between position and operation, so the row cannot share the reads of the
      // plain depth case above.
      row.market_maker = std::string(in.text());
      row.operation = narrow(in.integer());
      row.side = narrow(in.integer());
      row.price = in.number();
      row.size = in.decimal();
      row.smart_depth = in.flag();
      return row;
    }
    case tick_by_tick_id: {
      const std::int64_t req_id = in.integer();
      const int tick_type = narrow(in.integer());
      // Types 1 and 2 share the trade layout. For others the remaining fields stay unread, but the
      // request id is kept so that the message can still be assigned to its request.
      if (tick_type == 1 || tick_type == 2) return decode_trade(in, req_id, tick_type);
      return OtherTickByTick{req_id, tick_type};
    }
    case tick_price_id: {
      in.skip();
      TickPrice tick;
      tick.req_id = in.integer();
      tick.tick_type = narrow(in.integer());
      tick.price = in.number();
      tick.size = in.decimal();
      tick.attributes = narrow(in.integer());
      return tick;
    }
    case tick_size_id: {
      in.skip();
      TickSize tick;
      tick.req_id = in.integer();
      tick.tick_type = narrow(in.integer());
      tick.size = in.decimal();
      return tick;
    }
    case tick_string_id: {
      in.skip();
      TickString tick;
      tick.req_id = in.integer();
      tick.tick_type = narrow(in.integer());
      tick.value = std::string(in.text());
      return tick;
    }
    case tick_generic_id: {
      in.skip();
      TickGeneric tick;
      tick.req_id = in.integer();
      tick.tick_type = narrow(in.integer());
      tick.value = in.number();
      return tick;
    }
    default:
      // An unknown id is a normal result, not an error; one that does not fit 32 bits is
      // malformed.
      return Unhandled{static_cast<int>(narrow(id))};
  }
}

}  // namespace

Result<Incoming> decode_message(std::string_view payload, int server_version) {
  FieldReader in(payload);
  try {
    // Texts are copied into strings while decoding, so the result may outlive the payload. An
    // empty payload fails at the message id and comes back as an Error too.
    return decode_fields(in, server_version);
  } catch (const MalformedMessage& failure) {
    return Error("malformed TWS message", Error(failure.what()));
  }
}

std::int64_t addressed_request(const Incoming& message) {
  // ServerMessage holds its addressee in id, so it needs its own branch. Any other type with a
  // req_id member is picked up without a change here, and the rest give -1, meaning no request.
  return std::visit(
      [](const auto& item) -> std::int64_t {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, ServerMessage>) {
          return item.id;
        } else if constexpr (requires { item.req_id; }) {
          return item.req_id;
        } else {
          return -1;
        }
      },
      message);
}

Result<VersionReply> decode_version_reply(std::string_view payload) {
  FieldReader in(payload);
  try {
    VersionReply reply;
    const std::int64_t version = in.integer();
    if (version < 0) return Error("TWS answered with a redirect, which is not supported");
    // Must come before the cast to int, which would otherwise change a larger version silently.
    if (version > std::numeric_limits<int>::max()) throw MalformedMessage("version out of range");
    reply.server_version = static_cast<int>(version);
    reply.connection_time = std::string(in.text());
    return reply;
  } catch (const MalformedMessage& failure) {
    return Error("malformed TWS version reply", Error(failure.what()));
  }
}

}  // namespace ladderscope::tws
