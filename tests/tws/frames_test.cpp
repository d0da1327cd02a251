// Encoders and decoders against the byte vectors of the protocol notes.
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tws/fields.hpp"
#include "tws/messages.hpp"
#include "tws/requests.hpp"
#include "tws/wire_vectors.hpp"

namespace ladderscope::tws {
namespace {

using testing::payload;
using testing::wire;
using namespace std::string_literals;

// Only these four members are set. The rest keep their defaults, and the request vectors below
// show those as "0" or as empty fields inside the contract part.
Contract aapl() {
  Contract contract;
  contract.symbol = "AAPL";
  contract.sec_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  return contract;
}

// Gives the payload size that the first four bytes announce, not counting those four bytes
// themselves. The frame must hold at least four bytes, because nothing here checks its size.
std::uint32_t declared_length(const std::string& frame) {
  return read_length_prefix(reinterpret_cast<const unsigned char*>(frame.data()));
}

TEST(TwsHandshakeBytes, OpeningBytesAndStartApiMatchTheNotes) {
  // The first four bytes, "API" and a NUL, stand before the length and are not counted by it. The
  // 9 counts only "v157..200", which has no closing NUL, unlike the fields of later messages, so
  // the total is 4 + 4 + 9 = 17. The s suffix is needed on each piece because a plain literal
  // would end at its first NUL when turned into a string.
  const std::string opening =
      "\x41\x50\x49\x00"s + "\x00\x00\x00\x09"s + "\x76\x31\x35\x37\x2E\x2E\x32\x30\x30"s;
  EXPECT_EQ(opening_bytes(), opening);
  EXPECT_EQ(opening.size(), 17u);

  // The payload is "71", "2", "17" and one empty field, so 3 + 2 + 3 + 1 = 9 bytes. The client id
  // passed in is the third field.
  const std::string start = "\x00\x00\x00\x09"s + "\x37\x31\x00\x32\x00\x31\x37\x00\x00"s;
  EXPECT_EQ(start_api(17), start);
}

// Each request is compared as a whole frame, so a missing, extra or swapped field fails even where
// the values are empty. The separate length checks are literal numbers, which also guards against
// a mistake in the wire() helper that builds the expected bytes.
TEST(TwsRequestBytes, EveryRequestMatchesItsVector) {
  const auto details = req_contract_details(200, 1001, aapl());
  // ASSERT ends the test here on failure; going on would dereference a result that holds no frame.
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(*details, wire({"9", "8", "1001", "0", "AAPL", "STK", "", "0", "", "", "SMART", "",
                            "USD", "", "", "0", "", "", ""}));
  // An empty field still costs its NUL. The 19 fields carry 24 characters of text, and 24 + 19 =
  // 43.
  EXPECT_EQ(declared_length(*details), 43u);

  // Below 176 there is no issuerId.
  const auto older = req_contract_details(175, 1001, aapl());
  ASSERT_TRUE(older.ok());
  // One empty field fewer than at version 200 means exactly one byte less, 42 instead of 43.
  EXPECT_EQ(declared_length(*older), 42u);
  EXPECT_EQ(*older, wire({"9", "8", "1001", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD",
                          "", "", "0", "", ""}));

  const auto depth = req_mkt_depth(1002, aapl(), 20, true);
  ASSERT_TRUE(depth.ok());
  EXPECT_EQ(*depth, wire({"10", "5", "1002", "0", "AAPL", "STK", "", "0", "", "", "SMART", "",
                          "USD", "", "", "20", "1", ""}));
  // The row count 20 and the flag "1" come just before the closing empty field. The 18 fields hold
  // 27 characters, so 27 + 18 = 45.
  EXPECT_EQ(declared_length(*depth), 45u);

  // The number of rows goes out as given, also when it is 0 or below.
  for (const int rows : {0, -5}) {
    const auto unchecked = req_mkt_depth(1002, aapl(), rows, true);
    ASSERT_TRUE(unchecked.ok());
    EXPECT_EQ(*unchecked, wire({"10", "5", "1002", "0", "AAPL", "STK", "", "0", "", "", "SMART", "",
                                "USD", "", "", std::to_string(rows), "1", ""}));
  }

  // Here the prefix is spelled out by hand: "11", "1", "1002" and "1" take 3 + 2 + 5 + 2 = 12
  // bytes, which is 0x0C.
  EXPECT_EQ(cancel_mkt_depth(1002, true), "\x00\x00\x00\x0C"s + payload({"11", "1", "1002", "1"}));

  const auto ticks = req_tick_by_tick(1003, aapl(), "AllLast", 0, false);
  ASSERT_TRUE(ticks.ok());
  // This request has no version field: the request id follows the message id directly, where the
  // depth request has a "5" in between. The two last arguments, 0 and false, both go out as "0".
  EXPECT_EQ(*ticks, wire({"97", "1003", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "",
                          "", "AllLast", "0", "0"}));
  EXPECT_EQ(declared_length(*ticks), 49u);

  // The payload is "98" and "1003" with their NULs, 3 + 5 = 8 bytes, again without a version
  // field.
  EXPECT_EQ(cancel_tick_by_tick(1003), "\x00\x00\x00\x08\x39\x38\x00\x31\x30\x30\x33\x00"s);

  const auto market = req_mkt_data(1004, aapl(), "233", false, false);
  ASSERT_TRUE(market.ok());
  // The text "233" goes out unchanged as one field, and the two false flags follow it as "0" and
  // "0".
  EXPECT_EQ(*market, wire({"1",     "11", "1004", "0", "AAPL", "STK", "",    "0", "",  "",
                           "SMART", "",   "USD",  "",  "",     "0",   "233", "0", "0", ""}));
  EXPECT_EQ(declared_length(*market), 50u);

  EXPECT_EQ(cancel_mkt_data(1004), "\x00\x00\x00\x09"s + payload({"2", "2", "1004"}));
}

TEST(TwsRequestBytes, TextsTwsCannotTakeAreRefused) {
  // One sample for each kind of refused text: bytes above 0x7F (here a two-byte UTF-8 letter), a
  // control character below the space, and DEL. The request functions report this through their
  // result, so a caller must look at ok() before sending.
  for (const std::string symbol : {"A\xC3\x89", "AA\x01", "B\x7F"}) {
    Contract contract = aapl();
    contract.symbol = symbol;
    EXPECT_FALSE(req_mkt_depth(1, contract, 10, true).ok()) << symbol;
    EXPECT_FALSE(req_contract_details(200, 1, contract).ok()) << symbol;
  }
}

// Decodes a full frame and returns the alternative the caller expects. On a decoding error or a
// different alternative it records a failure and returns an empty T, so the caller's own checks
// still run and fail instead of std::get throwing. EXPECT is used because ASSERT needs a function
// returning void.
template <class T>
T decoded_as(const std::string& frame, int sv = 200) {
  EXPECT_EQ(declared_length(frame), frame.size() - 4);
  // The decoder takes the payload alone, so the four length bytes are cut off first. The view
  // points into frame, which outlives the call.
  auto message = decode_message(std::string_view(frame).substr(4), sv);
  EXPECT_TRUE(message.ok()) << (message.ok() ? "" : message.error().describe());
  if (!message.ok()) return T{};
  EXPECT_TRUE(std::holds_alternative<T>(*message)) << "variant index " << message->index();
  if (!std::holds_alternative<T>(*message)) return T{};
  return std::get<T>(*message);
}

TEST(TwsMessageDecoding, VersionReplyAndStartupMessages) {
  // This reply has no message id in front, which is why it has its own decoder. It is "200" and a
  // 21-character time text, each with a NUL: 4 + 22 = 26 = 0x1A.
  const std::string reply =
      "\x00\x00\x00\x1A\x32\x30\x30\x00\x32\x30\x32\x35\x30\x36\x32\x35\x20\x30\x39\x3A\x32\x36\x3A\x35\x38\x20\x45\x53\x54\x00"s;
  const auto version = decode_version_reply(std::string_view(reply).substr(4));
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->server_version, 200);
  EXPECT_EQ(version->connection_time, "20250625 09:26:58 EST");

  EXPECT_EQ(decoded_as<ManagedAccounts>(wire({"15", "1", "DU1234567"})).accounts, "DU1234567");
  EXPECT_EQ(decoded_as<NextValidId>("\x00\x00\x00\x06\x39\x00\x31\x00\x31\x00"s).order_id, 1);
}

TEST(TwsMessageDecoding, ErrorMessagesAtEachVersionLayout) {
  struct Case {
    int sv;
    std::string frame;
    std::uint32_t length;
  };
  const std::string text = "Market data farm connection is OK:usfarm";
  // The text is 40 characters long, 41 with its NUL. Version 176 gives 2 + 2 + 3 + 5 + 41 + 1 =
  // 54. Version 160 lacks the empty field at the end, so 53. Version 200 drops the "2" after the
  // message id and adds a 13-digit number at the end: 54 - 2 + 14 = 66. Reading one layout with
  // another version's rules would shift the id, code and text.
  const Case cases[] = {
      {200, wire({"4", "-1", "2104", text, "", "1750836418157"}), 66},
      {176, wire({"4", "2", "-1", "2104", text, ""}), 54},
      {160, wire({"4", "2", "-1", "2104", text}), 53},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(declared_length(c.frame), c.length) << c.sv;
    const auto message = decoded_as<ServerMessage>(c.frame, c.sv);
    EXPECT_EQ(message.id, -1) << c.sv;
    EXPECT_EQ(message.code, 2104) << c.sv;
    EXPECT_EQ(message.text, text) << c.sv;
  }
  const auto rejected = decoded_as<ServerMessage>(
      wire({"4", "-1", "326",
            "Unable to connect as the client id is already in use. Retry with a unique client id.",
            "", "1750836418160"}));
  EXPECT_EQ(rejected.code, 326);
  const auto depth_error = decoded_as<ServerMessage>(
      wire({"4", "1002", "10092",
            "Deep market data is not supported for this combination of security type/exchange", "",
            "1750860000456"}));
  EXPECT_EQ(depth_error.id, 1002);
  EXPECT_EQ(depth_error.code, 10092);
}

TEST(TwsMessageDecoding, ContractDataAtEachVersionLayout) {
  const std::string hours1 = "20250624:0400-20250624:2000;20250625:0400-20250625:2000";
  const std::string hours2 = "20250624:0930-20250624:1600;20250625:0930-20250625:1600";
  const std::string types = "ACTIVETIM,AD,LMT,MKT,STP";
  const std::string venues = "SMART,AMEX,NYSE,ARCA,NASDAQ,BATS,IEX";
  struct Case {
    int sv;
    std::string frame;
    std::uint32_t length;
  };
  // Version 200 has one more empty field than 176 between "STK" and "SMART" (1 byte) and a "0" at
  // the end (2 bytes): 353 + 3 = 356. Version 160 has an "8" after the message id and a "1" after
  // "0.01" (2 bytes each), but stops at "COMMON", without the last three fields of 176 (7 + 7 + 4
  // = 18 bytes): 353 + 4 - 18 = 339.
  const Case cases[] = {
      {200, wire({"10",         "1001",
                  "AAPL",       "STK",
                  "",           "",
                  "0",          "",
                  "SMART",      "USD",
                  "AAPL",       "NMS",
                  "NMS",        "265598",
                  "0.01",       "",
                  types,        venues,
                  "1",          "0",
                  "APPLE INC",  "NASDAQ",
                  "",           "Technology",
                  "Computers",  "Computers",
                  "US/Eastern", hours1,
                  hours2,       "",
                  "",           "1",
                  "ISIN",       "US0378331005",
                  "1",          "",
                  "",           "26,26",
                  "",           "COMMON",
                  "0.0001",     "0.0001",
                  "100",        "0"}),
       356},
      {176, wire({"10",        "1001",       "AAPL",
                  "STK",       "",           "0",
                  "",          "SMART",      "USD",
                  "AAPL",      "NMS",        "NMS",
                  "265598",    "0.01",       "",
                  types,       venues,       "1",
                  "0",         "APPLE INC",  "NASDAQ",
                  "",          "Technology", "Computers",
                  "Computers", "US/Eastern", hours1,
                  hours2,      "",           "",
                  "1",         "ISIN",       "US0378331005",
                  "1",         "",           "",
                  "26,26",     "",           "COMMON",
                  "0.0001",    "0.0001",     "100"}),
       353},
      {160,
       wire({"10",        "8",      "1001", "AAPL",       "STK",       "",          "0",
             "",          "SMART",  "USD",  "AAPL",       "NMS",       "NMS",       "265598",
             "0.01",      "1",      "",     types,        venues,      "1",         "0",
             "APPLE INC", "NASDAQ", "",     "Technology", "Computers", "Computers", "US/Eastern",
             hours1,      hours2,   "",     "",           "1",         "ISIN",      "US0378331005",
             "1",         "",       "",     "26,26",      "",          "COMMON"}),
       339},
  };
  // The same values are expected from every layout. The checked members are spread from the start
  // to "COMMON" near the end, so a field skipped or read twice on the way shows up in the later
  // ones.
  for (const Case& c : cases) {
    EXPECT_EQ(declared_length(c.frame), c.length) << c.sv;
    const auto details = decoded_as<ContractDetails>(c.frame, c.sv);
    EXPECT_EQ(details.req_id, 1001) << c.sv;
    EXPECT_EQ(details.symbol, "AAPL") << c.sv;
    EXPECT_EQ(details.con_id, 265598) << c.sv;
    EXPECT_EQ(details.long_name, "APPLE INC") << c.sv;
    EXPECT_EQ(details.primary_exchange, "NASDAQ") << c.sv;
    EXPECT_EQ(details.industry, "Technology") << c.sv;
    EXPECT_EQ(details.category, "Computers") << c.sv;
    EXPECT_EQ(details.stock_type, "COMMON") << c.sv;
  }
  EXPECT_EQ(decoded_as<ContractDetailsEnd>(wire({"52", "1", "1001"})).req_id, 1001);
}

TEST(TwsMessageDecoding, DepthRowsOfBothShapes) {
  // After the request id come position, operation, side, price and size.
  const auto plain =
      decoded_as<DepthRow>(wire({"12", "1", "1002", "0", "0", "1", "189.52", "300"}));
  EXPECT_EQ(plain.req_id, 1002);
  EXPECT_EQ(plain.operation, 0);
  EXPECT_EQ(plain.side, 1);
  EXPECT_DOUBLE_EQ(plain.price, 189.52);
  EXPECT_DOUBLE_EQ(plain.size, 300.0);

  // The market maker stands between position and operation, and a smart depth flag is added at the
  // end, so this shape cannot be read with the rules of the plain one.
  const std::string l2_frame =
      wire({"13", "1", "1002", "0", "ARCA", "0", "1", "189.52", "300", "1"});
  EXPECT_EQ(declared_length(l2_frame), 34u);
  const auto l2 = decoded_as<DepthL2Row>(l2_frame);
  EXPECT_EQ(l2.position, 0);
  EXPECT_EQ(l2.market_maker, "ARCA");
  EXPECT_EQ(l2.side, 1);
  EXPECT_DOUBLE_EQ(l2.size, 300.0);
  EXPECT_TRUE(l2.smart_depth);

  // Fractional and unset sizes.
  EXPECT_DOUBLE_EQ(decoded_as<DepthRow>(wire({"12", "1", "7", "3", "1", "0", "1.5", "0.25"})).size,
                   0.25);
  // An empty size and the largest signed 64-bit integer both mean that no size was given and
  // become NaN, not 0, although parse_double reads an empty text as 0. NaN never compares equal,
  // so std::isnan is needed here and in any code that uses the size.
  EXPECT_TRUE(
      std::isnan(decoded_as<DepthRow>(wire({"12", "1", "7", "3", "1", "0", "1.5", ""})).size));
  EXPECT_TRUE(std::isnan(
      decoded_as<DepthRow>(wire({"12", "1", "7", "3", "1", "0", "1.5", "9223372036854775807"}))
          .size));
  EXPECT_DOUBLE_EQ(decoded_as<DepthRow>(wire({"12", "1", "7", "3", "1", "0", "1.5", "1E3"})).size,
                   1000.0);
}

TEST(TwsMessageDecoding, TickByTickAndTopOfBook) {
  // No version field here: after the message id come the request id and the tick type, and the
  // tick type decides how the rest is laid out. Type 2 becomes a TradeTick.
  const std::string trade_frame =
      wire({"99", "1003", "2", "1750860000", "189.53", "100", "0", "NASDAQ", "T"});
  EXPECT_EQ(declared_length(trade_frame), 43u);
  const auto trade = decoded_as<TradeTick>(trade_frame);
  EXPECT_EQ(trade.req_id, 1003);
  EXPECT_EQ(trade.tick_type, 2);
  EXPECT_EQ(trade.time, 1750860000);
  EXPECT_DOUBLE_EQ(trade.price, 189.53);
  EXPECT_DOUBLE_EQ(trade.size, 100.0);
  EXPECT_EQ(trade.exchange, "NASDAQ");
  EXPECT_EQ(trade.special_conditions, "T");

  // Types 3 and 4 have other fields and another length than a trade, so they come back as a
  // separate alternative that is checked only for its type.
  EXPECT_EQ(decoded_as<OtherTickByTick>(
                wire({"99", "1003", "3", "1750860000", "189.52", "189.54", "300", "200", "0"}))
                .tick_type,
            3);
  EXPECT_EQ(
      decoded_as<OtherTickByTick>(wire({"99", "1003", "4", "1750860000", "189.53"})).tick_type, 4);

  const auto price = decoded_as<TickPrice>(wire({"1", "6", "1004", "1", "189.52", "300", "1"}));
  EXPECT_EQ(price.tick_type, 1);
  EXPECT_DOUBLE_EQ(price.price, 189.52);
  const auto size = decoded_as<TickSize>(wire({"2", "6", "1004", "0", "300"}));
  EXPECT_EQ(size.tick_type, 0);
  EXPECT_DOUBLE_EQ(size.size, 300.0);
  // The semicolons are part of one single field. The decoder hands the text on unsplit, and taking
  // it apart is left to the caller.
  const std::string rt = "189.53;100;1750860000123;12345678;189.41;false";
  const std::string rt_frame = wire({"46", "6", "1004", "48", rt});
  EXPECT_EQ(declared_length(rt_frame), 60u);
  const auto text = decoded_as<TickString>(rt_frame);
  EXPECT_EQ(text.req_id, 1004);
  EXPECT_EQ(text.tick_type, 48);
  EXPECT_EQ(text.value, rt);
  EXPECT_EQ(decoded_as<TickGeneric>(wire({"45", "6", "1004", "49", "0"})).tick_type, 49);
}

TEST(TwsMessageDecoding, MessagesWeDoNotReadAreSkippedWhole) {
  // A well-formed id without a reader of its own is a successful result that carries the id, not
  // an error, so a reading loop can pass over it and go on.
  EXPECT_EQ(decoded_as<Unhandled>(wire({"53", "1"})).message_id, 53);
  EXPECT_EQ(decoded_as<Unhandled>(wire({"81", "1004", "0.01", "9c0001", "3"})).message_id, 81);
  EXPECT_EQ(decoded_as<Unhandled>(wire({"58", "1", "1004", "1"})).message_id, 58);
  EXPECT_EQ(decoded_as<Unhandled>(wire({"49", "1", "1750860000"})).message_id, 49);
  // Fields after the last one we know are ignored.
  EXPECT_EQ(decoded_as<TickSize>(wire({"2", "6", "1004", "8", "700", "extra"})).size, 700.0);
}

TEST(TwsMessageDecoding, BrokenMessagesAreErrorsNotCrashes) {
  // These are payloads without a length prefix, handed straight to the decoder. The truncated one
  // keeps 12 bytes, "12", "1" and seven of the nines, so its last field has no NUL and the rest is
  // missing. The last one is whole, but 99999999999 does not fit a 32-bit integer and must be
  // refused, not wrapped.
  const std::string cases[] = {
      payload({"12", "1", "1002", "0", "0"}),                           // fields missing
      payload({"12", "1", "1002", "zero", "0", "1", "189.52", "300"}),  // not a number
      payload({"13", "1", "1002", "0", "ARCA", "0", "1", "1x", "300", "1"}),
      payload({"99", "1003", "2"}),
      payload({"4", "-1"}),
      payload({"12", "1", "99999999999", "0", "0", "1", "1", "1"}).substr(0, 12),  // truncated
      std::string("12"),                                             // no terminating NUL
      payload({"abc"}),                                              // id is not a number
      payload({"12", "1", "1", "99999999999", "0", "1", "1", "1"}),  // position out of range
  };
  for (const std::string& broken : cases) {
    const auto message = decode_message(broken, 200);
    EXPECT_FALSE(message.ok()) << "payload of " << broken.size() << " bytes";
  }
  EXPECT_FALSE(decode_version_reply(payload({"v200"})).ok());
}

// Whether `message` is the kind that message id `id` names.
bool is_kind_of(int id, const Incoming& message) {
  switch (id) {
    case tick_price_id:
      return std::holds_alternative<TickPrice>(message);
    case tick_size_id:
      return std::holds_alternative<TickSize>(message);
    case err_msg_id:
      return std::holds_alternative<ServerMessage>(message);
    case next_valid_id_id:
      return std::holds_alternative<NextValidId>(message);
    case contract_data_id:
      return std::holds_alternative<ContractDetails>(message);
    case market_depth_id:
      return std::holds_alternative<DepthRow>(message);
    case market_depth_l2_id:
      return std::holds_alternative<DepthL2Row>(message);
    case managed_accts_id:
      return std::holds_alternative<ManagedAccounts>(message);
    case tick_generic_id:
      return std::holds_alternative<TickGeneric>(message);
    case tick_string_id:
      return std::holds_alternative<TickString>(message);
    case contract_data_end_id:
      return std::holds_alternative<ContractDetailsEnd>(message);
    case tick_by_tick_id:
      return std::holds_alternative<TradeTick>(message) ||
             std::holds_alternative<OtherTickByTick>(message);
    default:
      return false;
  }
}

// Random fields after each id we read: never an exception; a payload that decodes is the kind
// its id names, and one that does not says why.
TEST(TwsMessageDecoding, RandomPayloadsNeverThrow) {
  // The seed is fixed and the raw generator output is set by the C++ standard, so a failure comes
  // back with the same bytes on every run and platform.
  std::mt19937 random(7);
  // The explicit length 23 keeps the four NULs at the end, which a plain literal would lose. With
  // 4 NULs in 23 characters a field ends about every six characters, often enough for some
  // payloads to have all their fields.
  const std::string alphabet("0123456789-.eE;ABC \0\0\0\0", 23);
  const int ids[] = {1, 2, 4, 9, 10, 12, 13, 15, 45, 46, 52, 99};
  int decoded = 0;
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    // The 12 is the number of ids above and must change with that list.
    const int id = ids[round % 12];
    std::string bytes = std::to_string(id) + '\0';
    const int length = static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i) bytes.push_back(alphabet[random() % alphabet.size()]);
    for (const int sv : {157, 163, 176, 200}) {
      // Declared outside because a variable inside the macro's statement would be gone after it.
      // It stays empty if decoding throws, and the round is then skipped.
      std::optional<Result<Incoming>> message;
      EXPECT_NO_THROW(message.emplace(decode_message(bytes, sv)));
      if (!message) continue;
      // One star reaches the result and asks whether it succeeded; two stars reach the decoded
      // message.
      if (*message) {
        ++decoded;
        EXPECT_TRUE(is_kind_of(id, **message)) << "id " << id << ", version " << sv;
      } else {
        ++refused;
        EXPECT_FALSE(message->error().describe().empty()) << "id " << id << ", version " << sv;
      }
    }
  }
  // The random fields reach both ends: some payloads decode, others are refused.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

// Feeds `stream` in pieces of `piece` bytes; the payloads of the whole frames, and whether a
// refused length ended the stream.
struct Cut {
  std::vector<std::string> payloads;
  bool refused = false;
};
// feed() tells how many bytes it took, and only those leave the stream, so the start of the next
// frame is kept when a piece reaches past the end of the current one. The piece size must be above
// 0, or the stream would never get shorter. Bytes of an unfinished last frame are dropped without
// notice.
Cut cut_frames(std::string_view stream, std::size_t piece) {
  Cut out;
  FrameCutter cutter;
  while (!stream.empty()) {
    stream.remove_prefix(cutter.feed(stream.substr(0, piece)));
    if (cutter.bad_length()) {
      // After a refused length there is no telling where the next frame starts, so the rest is not
      // read.
      out.refused = true;
      break;
    }
    if (cutter.whole()) {
      out.payloads.push_back(cutter.take_payload());
      // A cutter handles one frame, so each new frame starts with a fresh one.
      cutter = FrameCutter();
    }
  }
  return out;
}

TEST(TwsFrameCutter, CutsTheSameFramesHoweverTheBytesArrive) {
  const std::string stream = wire({"15", "1", "DU1234567"}) + wire({"9", "1", "1"});
  // The stream is 19 + 10 = 29 bytes. A piece size of 1 splits even the length prefix, while the
  // full size offers both frames at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{5}, stream.size()}) {
    const Cut cut = cut_frames(stream, piece);
    EXPECT_FALSE(cut.refused) << piece;
    EXPECT_EQ(cut.payloads, (std::vector<std::string>{payload({"15", "1", "DU1234567"}),
                                                      payload({"9", "1", "1"})}))
        << piece;
  }
  // A stream cut short leaves the frame unfinished.
  FrameCutter cutter;
  // Six bytes are the prefix and "15", so one call goes on from the prefix into the payload.
  EXPECT_EQ(cutter.feed(stream.substr(0, 6)), 6u);
  EXPECT_FALSE(cutter.whole());
}

TEST(TwsFrameCutter, RefusesEmptyAndOversizedFramesBeforeTheirPayload) {
  // The lengths are 0, 0x01000000 = 16777216, one above the largest allowed, and 0xFFFFFFFF. The
  // literals are split before "abc" because a, b and c are hex digits and would be read as part of
  // the \x00 escape.
  const std::string cases[] = {
      "\x00\x00\x00\x00"
      "abc"s,
      "\x01\x00\x00\x00"
      "abc"s,
      "\xFF\xFF\xFF\xFF"s};
  for (const std::string& stream : cases) {
    FrameCutter cutter;
    // Only the prefix is taken; the "abc" behind it stays with the caller.
    EXPECT_EQ(cutter.feed(stream), 4u);
    EXPECT_TRUE(cutter.bad_length());
    EXPECT_TRUE(cutter.room().empty());
  }
  // The largest frame allowed takes its payload 64 KiB at a time.
  FrameCutter largest;
  EXPECT_EQ(largest.feed("\x00\xFF\xFF\xFF"s), 4u);
  EXPECT_FALSE(largest.bad_length());
  // Just 65536 of the 16777215 announced bytes are asked for at first.
  EXPECT_EQ(largest.room().size(), 64u * 1024);
}

TEST(TwsFields, NumbersFollowTheDecodersOfTheNotes) {
  EXPECT_EQ(parse_integer(""), 0);
  EXPECT_EQ(parse_integer("-1"), -1);
  // The whole text must be a number; a trailing space is enough to refuse it.
  EXPECT_EQ(parse_integer("1 "), std::nullopt);
  EXPECT_EQ(parse_double(""), 0.0);
  EXPECT_EQ(parse_double("Infinity"), std::numeric_limits<double>::infinity());
  // A double that is too large becomes infinity instead of being refused, unlike an integer out of
  // range.
  EXPECT_EQ(parse_double("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_double("2.5E-1"), 0.25);
  EXPECT_EQ(parse_double("1,5"), std::nullopt);
}

}  // namespace
}  // namespace ladderscope::tws
