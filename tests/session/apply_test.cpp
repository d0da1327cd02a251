// Records in, state out: what each kind of record does to a session's market state.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "session/market_state.hpp"

namespace ladderscope::session {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point(1000s);

DepthUpdate row(Side side, std::int32_t position, double price, std::int64_t size,
                Operation operation = Operation::Insert) {
  return DepthUpdate{position, "MM", operation, side, price, size};
}

// A book of one bid at 10.00 and one ask at 10.05, applied at t0.
MarketState quoted() {
  MarketState state("ACME");
  apply(state, Record(row(Side::Bid, 0, 10.00, 100)), t0);
  apply(state, Record(row(Side::Ask, 0, 10.05, 200)), t0);
  return state;
}

TEST(Apply, DepthRowsChangeTheBookTrackTheirSizeAndStampTheirArrival) {
  MarketState state = quoted();
  apply(state, Record(row(Side::Bid, 0, 10.00, 400, Operation::Update)), t0 + 3s);
  EXPECT_EQ(state.book.update_count(), 3u);
  EXPECT_EQ(state.book.best_bid(), 10.00);
  EXPECT_EQ(state.book.best_ask(), 10.05);
  EXPECT_EQ(state.size_changes.total_at(Side::Bid, 10.00), 400);
  EXPECT_EQ(state.size_changes.change_at(Side::Bid, 10.00, t0 + 3s), 300);
  EXPECT_EQ(state.last_depth_at, steady_nanoseconds(t0 + 3s));
  EXPECT_EQ(state.last_trade_at, 0) << "no print came";
}

// A broker's reset empties the book and its size tracking; what the prints built stays, and
// the rows after it build a fresh book whose first burst is no burst of additions.
TEST(Apply, AClearEmptiesTheBookAloneAndTheRowsAfterItStartAfresh) {
  MarketState state = quoted();
  apply(state, Record(TradeUpdate{"10:00:00", 10.05, 100, "NSDQ"}), t0);
  apply(state, Record(RtVolumeUpdate{1'000, 10.01}), t0);
  apply(state, Record(book_cleared()), t0 + 1s);
  EXPECT_EQ(state.book.bid_count() + state.book.ask_count(), 0u);
  EXPECT_EQ(state.book.update_count(), 3u) << "the clear counts as a record";
  EXPECT_EQ(state.size_changes.total_at(Side::Bid, 10.00), 0);
  EXPECT_EQ(state.last_depth_at, steady_nanoseconds(t0 + 1s));
  EXPECT_EQ(state.trades.size(), 1u);
  EXPECT_EQ(state.volume, 1'000);
  EXPECT_EQ(state.vwap, 10.01);

  // Rows far from the old book (a broker's new book) build a book that is not crossed.
  apply(state, Record(row(Side::Bid, 0, 20.00, 300)), t0 + 1s);
  apply(state, Record(row(Side::Ask, 0, 20.05, 300)), t0 + 1s);
  EXPECT_EQ(state.book.best_bid(), 20.00);
  EXPECT_EQ(state.book.best_ask(), 20.05);
  EXPECT_EQ(state.size_changes.change_at(Side::Bid, 20.00, t0 + 1s), 0) << "a starting point";
}

TEST(Apply, PrintsTakeTheirSideFromTheBookAsItStandsAndKeepTheLatestOnly) {
  struct Case {
    double price;
    std::int64_t size;
    Aggressor side;
  };
  const std::vector<Case> cases{
      {10.05, 300, Aggressor::Buy},     // at the ask
      {10.10, 50, Aggressor::Buy},      // through it
      {10.00, 100, Aggressor::Sell},    // at the bid
      {10.02, 5'000, Aggressor::None},  // inside the spread
  };
  MarketState state = quoted();
  for (const Case& c : cases) apply(state, Record(TradeUpdate{"t", c.price, c.size, "X"}), t0 + 1s);
  ASSERT_EQ(state.trades.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(state.trades[i].aggressor, cases[i].side) << "print " << i;
    EXPECT_EQ(state.price_history[i], cases[i].price);
  }
  EXPECT_EQ(state.tape_delta, 300 + 50 - 100);
  EXPECT_EQ(state.last_trade_at, steady_nanoseconds(t0 + 1s));

  for (int i = 0; i < 500; ++i) apply(state, Record(TradeUpdate{"t", 10.0 + i, 1, "X"}), t0);
  EXPECT_EQ(state.trades.size(), max_trades);
  EXPECT_EQ(state.price_history.size(), max_prices);
  EXPECT_EQ(state.trades.back().price, 509.0) << "the oldest go first";
  EXPECT_EQ(state.price_history.front(), 10.0 + 500 - max_prices);
}

// The figures that come as a record of their own: each replaces what was there, as a whole.
TEST(Apply, FiguresStatusCompanyAndBand) {
  MarketState state("ACME");
  apply(state, Record(RtVolumeUpdate{1'000, 10.01}), t0);
  apply(state, Record(RtVolumeUpdate{2'500, 10.02}), t0);
  EXPECT_EQ(state.volume, 2'500);
  EXPECT_EQ(state.vwap, 10.02);

  apply(state, Record(std::optional(CompanyInfo{"Acme Corp", "Tools", "Anvils"})), t0);
  apply(state, Record(std::optional<CompanyInfo>()), t0);
  ASSERT_TRUE(state.company.has_value()) << "an absent company leaves the known one";
  EXPECT_EQ(state.company->long_name, "Acme Corp");

  apply(state, Record(DepthStatus("no market data permissions")), t0);
  EXPECT_EQ(state.depth_status, "no market data permissions");
  apply(state, Record(DepthStatus()), t0);
  EXPECT_EQ(state.depth_status, "");

  // A broker session's band gives limits only; a relay's band also makes the band active.
  apply(state, Record(BrokerBand{{10.50, 9.50}}), t0);
  EXPECT_EQ(state.limit_up, 10.50);
  EXPECT_EQ(state.limit_down, 9.50);
  EXPECT_FALSE(state.luld_active);
  apply(state, Record(LuldUpdate{10.60, 0.0}), t0);
  EXPECT_EQ(state.limit_up, 10.60);
  EXPECT_EQ(state.limit_down, 0.0);
  EXPECT_TRUE(state.luld_active);

  EXPECT_EQ(state.book.update_count(), 0u) << "none of these touches the book";
  EXPECT_TRUE(state.trades.empty());
  EXPECT_EQ(state.last_depth_at, 0);
}

}  // namespace
}  // namespace ladderscope::session
