// Broker rows, prints and RT Volume texts as feed records.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "broker/ibkr.hpp"

namespace ladderscope::ibkr {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// Operation 0 inserts and 2 deletes, anything else is an update; side 1 is the bid, anything else
// the ask. Sizes lose their fraction towards zero, so 250.9 gives 250 and -3.7 gives -3, while
// 1e300 stops at the largest integer and NaN becomes 0.
TEST(DepthConversion, OperationsSidesAndSizes) {
  struct Case {
    int operation;
    int side;
    double size;
    Operation want_operation;
    Side want_side;
    std::int64_t want_size;
  };
  const Case cases[] = {
      {0, 1, 300.0, Operation::Insert, Side::Bid, 300},
      {1, 0, 250.9, Operation::Update, Side::Ask, 250},
      {2, 1, 0.0, Operation::Delete, Side::Bid, 0},
      {5, 0, 1e300, Operation::Update, Side::Ask, largest},
      {-1, 7, -3.7, Operation::Update, Side::Ask, -3},
      {1, 1, nan, Operation::Update, Side::Bid, 0},
  };
  for (const Case& c : cases) {
    // The same values go through both row types. The plain row has no market maker field, so its
    // conversion must leave that text empty and agree in everything else.
    const tws::DepthL2Row row{1002, 3, "ARCA", c.operation, c.side, 189.52, c.size, true};
    const DepthUpdate update = convert_depth_l2(row);
    EXPECT_EQ(update, (DepthUpdate{3, "ARCA", c.want_operation, c.want_side, 189.52, c.want_size}))
        << c.operation << "/" << c.side << "/" << c.size;
    const tws::DepthRow plain{1002, 3, c.operation, c.side, 189.52, c.size};
    EXPECT_EQ(convert_depth(plain),
              (DepthUpdate{3, "", c.want_operation, c.want_side, 189.52, c.want_size}));
  }
}

TEST(TradeConversion, UtcTimeOfDayAndSaturatedSize) {
  // Builds the seconds since the epoch from a midnight in UTC, so at(9, 30, 5) must print as
  // 09:30:05 whatever time zone the machine is set to.
  const auto at = [](int hours, int minutes, int seconds) {
    return std::int64_t{1750809600} + hours * 3600 + minutes * 60 +
           seconds;  // 2025-06-25 00:00 UTC
  };
  struct Case {
    std::int64_t time;
    double size;
    std::string want_time;
    std::int64_t want_size;
  };
  // The last row lies one second before the epoch: a plain remainder would be negative there, and
  // the time has to wrap to 23:59:59 of the day before. Infinite and oversized sizes stop at the
  // ends of the integer range.
  const Case cases[] = {
      {at(9, 30, 5), 250.0, "09:30:05", 250},
      {at(14, 7, 0), 1e30, "14:07:00", largest},
      {at(23, 59, 59), nan, "23:59:59", 0},
      {at(0, 0, 0), -inf, "00:00:00", std::numeric_limits<std::int64_t>::min()},
      {-1, 1.9, "23:59:59", 1},
  };
  for (const Case& c : cases) {
    tws::TradeTick tick;
    tick.time = c.time;
    tick.price = 189.53;
    tick.size = c.size;
    tick.exchange = "NASDAQ";
    EXPECT_EQ(convert_trade(tick), (TradeUpdate{c.want_time, 189.53, c.want_size, "NASDAQ"}))
        << c.time;
  }
}

// The VWAP is the text between the fourth and fifth semicolon, or up to the end if there is no
// fifth. It counts only if the whole field is a decimal number: spaces, hex, a comma or trailing
// letters give nothing, whereas a bare leading or trailing point is accepted.
TEST(RtVolumeVwap, ReadsTheFifthFieldByItsGrammar) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // The row with 1e999 overflows a double and is expected as infinity, not as a missing value;
  // "infin" is neither of the accepted spellings of infinity.
  const Case cases[] = {
      {"10.5;3;;700;10.25;true", 10.25},
      {"10.5;3;;700;10.25", 10.25},
      {"10.5;3;;700", std::nullopt},
      {"10.5;3;;700;;true", std::nullopt},
      {";;;;1e3", 1000.0},
      {";;;;1E+3;", 1000.0},
      {";;;;-2.5", -2.5},
      {";;;;+2.5", 2.5},
      {";;;;.5", 0.5},
      {";;;;5.", 5.0},
      {";;;;0", 0.0},
      {";;;; 10.25", std::nullopt},
      {";;;;10.25 ", std::nullopt},
      {";;;;.", std::nullopt},
      {";;;;1e", std::nullopt},
      {";;;;0x10", std::nullopt},
      {";;;;1,5", std::nullopt},
      {";;;;10.25abc", std::nullopt},
      {";;;;INF", inf},
      {";;;;Infinity", inf},
      {";;;;-inf", -inf},
      {";;;;1e999", inf},
      {";;;;infin", std::nullopt},
      {"", std::nullopt},
      {"189.53;100;1750860000123;12345678;189.41;false", 189.41},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_rtvolume_vwap(c.text), c.want) << '"' << c.text << '"';
  }
  // Kept out of the table because NaN is not equal to itself, so the comparison there would fail
  // even for the right result.
  const auto not_a_number = parse_rtvolume_vwap(";;;;NaN");
  ASSERT_TRUE(not_a_number.has_value());
  EXPECT_TRUE(std::isnan(*not_a_number));
}

// Volume and VWAP arrive in separate ticks and the tracker remembers both. The side not seen yet
// is reported as 0, as in {700, 0.0} before the first text. The 700 inside the text is not taken
// as the volume.
TEST(RtVolumePairing, EachTickCarriesTheLatestOfBoth) {
  RtVolumeTracker volume_first;
  EXPECT_EQ(volume_first.on_volume(700), (RtVolumeUpdate{700, 0.0}));
  EXPECT_EQ(volume_first.on_rt_volume_text("10.5;3;;700;10.25;true"), (RtVolumeUpdate{700, 10.25}));

  RtVolumeTracker vwap_first;
  EXPECT_EQ(vwap_first.on_rt_volume_text("10.5;3;;700;10.25;true"), (RtVolumeUpdate{0.0, 10.25}));
  EXPECT_EQ(vwap_first.on_volume(900), (RtVolumeUpdate{900, 10.25}));
  // A text without a VWAP yields nothing and keeps the last one.
  EXPECT_EQ(vwap_first.on_rt_volume_text("10.5;3;;700"), std::nullopt);
  EXPECT_EQ(vwap_first.on_volume(950), (RtVolumeUpdate{950, 10.25}));
}

// The symbol passes through with its space unchanged, and the fields that could narrow the
// contract further stay empty or zero.
TEST(StockContract, SymbolOnSmartInUsd) {
  const tws::Contract contract = stock_contract("BRK B");
  EXPECT_EQ(contract.symbol, "BRK B");
  EXPECT_EQ(contract.sec_type, "STK");
  EXPECT_EQ(contract.exchange, "SMART");
  EXPECT_EQ(contract.currency, "USD");
  EXPECT_EQ(contract.primary_exchange, "");
  EXPECT_EQ(contract.trading_class, "");
  EXPECT_EQ(contract.con_id, 0);
}

}  // namespace
}  // namespace ladderscope::ibkr
