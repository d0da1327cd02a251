/*
 * Checks the order book from raw record values to the levels shown. Conversion functions turn
 * broker and relay codes, sizes and prices into the book's own types; apply_update stores rows by
 * side and position; aggregate merges rows whose prices round to the same key, sorts the levels
 * best first and cuts them to a depth. The book tests feed records through apply_update, then
 * compare counts, rows, levels or best prices. Much of the input is deliberately extreme, since
 * NaN, infinity and huge sizes must not upset sorting or sums.
 */
#include "market/book.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace ladderscope {
namespace {

// Defaults to an Insert by one maker, so a test spells out only what matters to it.
DepthUpdate row(Side side, std::int32_t position, double price, std::int64_t size,
                std::string maker = "MM", Operation op = Operation::Insert) {
  return DepthUpdate{position, std::move(maker), op, side, price, size};
}

// Keeps the order of the levels, so comparing the result checks the sorting too.
std::vector<double> prices(const std::vector<AggregatedLevel>& levels) {
  std::vector<double> out;
  for (const auto& level : levels) out.push_back(level.price);
  return out;
}

TEST(RecordConversions, SizeTruncatesSaturatesAndZeroesNaN) {
  EXPECT_EQ(size_from_float(12.9), 12);
  EXPECT_EQ(size_from_float(-12.9), -12);
  // Converting a double outside the integer's range is undefined behaviour in C++, so the limits
  // have to be tested before the cast.
  EXPECT_EQ(size_from_float(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(size_from_float(-1e30), std::numeric_limits<std::int64_t>::min());
  // This is 2^63, one more than the largest int64. That maximum has no exact double and rounds up
  // to this value, so a check with "greater than" alone would let it through to the cast.
  EXPECT_EQ(size_from_float(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(size_from_float(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(size_from_float(std::nan("")), 0);
}

// Unknown input has a fixed outcome: only broker code 1 and the exact lower-case "bid" mean a bid,
// anything else tried here is an ask, and unknown operation codes count as updates.
TEST(RecordConversions, SidesAndOperations) {
  EXPECT_EQ(side_from_broker(1), Side::Bid);
  EXPECT_EQ(side_from_broker(0), Side::Ask);
  EXPECT_EQ(side_from_broker(7), Side::Ask);
  EXPECT_EQ(side_from_relay("bid"), Side::Bid);
  EXPECT_EQ(side_from_relay("BID"), Side::Ask);
  EXPECT_EQ(side_from_relay("b"), Side::Ask);
  EXPECT_EQ(operation_from_code(0), Operation::Insert);
  EXPECT_EQ(operation_from_code(1), Operation::Update);
  EXPECT_EQ(operation_from_code(2), Operation::Delete);
  EXPECT_EQ(operation_from_code(5), Operation::Update);
  EXPECT_EQ(operation_from_code(-1), Operation::Update);
}

TEST(PriceKey, RoundsHalfAwayFromZeroAndSaturates) {
  // The reference is std::round of the scaled price; prices near a half exercise the ties.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> price(-2000.0, 2000.0);
  // Random prices hardly ever fall on a tie, so the second value of each round is built next to
  // one: tick 3 gives 0.00035, which scales to about 3.5 and rounds to 4. The fixed seed makes a
  // failure repeatable.
  std::uniform_int_distribution<std::int64_t> tick(-20'000'000, 20'000'000);
  for (int i = 0; i < 100000; ++i) {
    for (const double p : {price(rng), (static_cast<double>(tick(rng)) + 0.5) / 10000.0}) {
      ASSERT_EQ(price_key(p), static_cast<std::int64_t>(std::round(p * 10000.0))) << p;
    }
  }
  EXPECT_EQ(price_key(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(price_key(-std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(price_key(std::nan("")), 0);
}

TEST(L2Book, RowsAreKeyedByPositionAndNeverRenumbered) {
  L2Book book("ABAT");
  for (int p = 0; p < 4; ++p) book.apply_update(row(Side::Bid, p, 10.0 - p * 0.01, 100 + p));
  // An Insert at an occupied position replaces that row and shifts nothing: position 3 keeps its
  // size of 103 and the count stays at four.
  book.apply_update(row(Side::Bid, 2, 9.5, 700, "NEW", Operation::Insert));

  ASSERT_EQ(book.bid_count(), 4u);
  EXPECT_EQ(book.bids().at(2).market_maker, "NEW");
  EXPECT_EQ(book.bids().at(2).size, 700);
  EXPECT_EQ(book.bids().at(3).size, 103);  // untouched by the insert above it

  book.apply_update(row(Side::Ask, 9, 10.5, 50, "X", Operation::Update));  // update creates
  EXPECT_EQ(book.asks().at(9).price, 10.5);
  EXPECT_EQ(book.update_count(), 6u);
}

TEST(L2Book, SizeZeroAndDeleteRemoveAndEveryUpdateCounts) {
  L2Book book("ABAT");
  book.apply_update(row(Side::Bid, 0, 10.0, 100));
  book.apply_update(row(Side::Bid, 1, 9.9, 100));
  book.apply_update(row(Side::Bid, 2, 9.8, 100));
  // From here on, each row goes a different way: size 0 removes it even with Insert or Update, and
  // Delete removes it even with a size of 500.
  book.apply_update(row(Side::Bid, 0, 10.0, 0, "MM", Operation::Insert));
  book.apply_update(row(Side::Bid, 1, 9.9, 0, "MM", Operation::Update));
  book.apply_update(row(Side::Bid, 2, 9.8, 500, "MM", Operation::Delete));
  EXPECT_EQ(book.bid_count(), 0u);

  book.apply_update(row(Side::Ask, 4, 10.0, 1, "MM", Operation::Delete));  // empty position
  EXPECT_EQ(book.ask_count(), 0u);
  // Three inserts, three removals and the Delete that found nothing: a record counts even if it
  // changes no row.
  EXPECT_EQ(book.update_count(), 7u);
}

TEST(L2Book, NearbyPricesFormOneLevelWithMakersLargestFirst) {
  L2Book book("ABAT");
  // Prices are grouped by their value times 10000, rounded. A gives 100000.1 and B 100000.4, both
  // key 100000, while C gives 100001 and so forms a level of its own, the better bid.
  book.apply_update(row(Side::Bid, 0, 10.00001, 100, "A"));
  book.apply_update(row(Side::Bid, 1, 10.00004, 300, "B"));
  book.apply_update(row(Side::Bid, 2, 10.0001, 50, "C"));

  const auto levels = book.aggregate(Side::Bid, 10);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].price, 10.0001);
  EXPECT_EQ(levels[1].total_size, 400);
  using Makers = decltype(AggregatedLevel::makers);
  EXPECT_EQ(levels[1].makers, (Makers{{"B", 300}, {"A", 100}}));
  // The level's price is one of its rows' prices, whichever was met first.
  EXPECT_TRUE(levels[1].price == 10.00001 || levels[1].price == 10.00004);
}

// A side is walked in the order its rows were stored, except that a removal moves the last row
// into the freed place; equal sizes keep that order, larger sizes go first.
TEST(L2Book, EqualSizedMakersKeepTheOrderTheirRowsWereMet) {
  using Makers = decltype(AggregatedLevel::makers);
  L2Book book("ABAT");
  for (int p = 0; p < 6; ++p)
    book.apply_update(row(Side::Ask, p, 20.0, 100, "M" + std::to_string(p)));
  auto levels = book.aggregate(Side::Ask, 5);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].makers,
            (Makers{{"M0", 100}, {"M1", 100}, {"M2", 100}, {"M3", 100}, {"M4", 100}, {"M5", 100}}));
  EXPECT_EQ(levels[0].total_size, 600);

  book.apply_update(row(Side::Ask, 1, 0.0, 0, "", Operation::Delete));  // M5 takes M1's place
  // Changes the row where it is stored. M3 comes first below only because its size is now the
  // largest.
  book.apply_update(row(Side::Ask, 3, 20.0, 300, "M3", Operation::Update));
  levels = book.aggregate(Side::Ask, 5);
  ASSERT_EQ(levels.size(), 1u);
  // After the removal the stored order is M0, M5, M2, M3, M4. Sorting by size lifts M3 out and
  // must be stable to leave the other four as they were. The total is 600 - 100 + 200 = 700.
  EXPECT_EQ(levels[0].makers,
            (Makers{{"M3", 300}, {"M0", 100}, {"M5", 100}, {"M2", 100}, {"M4", 100}}));
  EXPECT_EQ(levels[0].total_size, 700);
}

TEST(L2Book, SidesOrderBestFirstAndCutToDepth) {
  L2Book book("ABAT");
  // Neither ascending nor descending, so a cut to depth made before the sort would keep the wrong
  // three prices.
  const double ps[] = {10.01, 10.03, 10.02, 10.05, 10.04};
  for (int i = 0; i < 5; ++i) {
    book.apply_update(row(Side::Bid, i, ps[i], 100));
    book.apply_update(row(Side::Ask, i, ps[i], 100));
  }
  EXPECT_EQ(prices(book.aggregate(Side::Bid, 3)), (std::vector<double>{10.05, 10.04, 10.03}));
  EXPECT_EQ(prices(book.aggregate(Side::Ask, 3)), (std::vector<double>{10.01, 10.02, 10.03}));
  EXPECT_EQ(book.aggregate(Side::Ask, 0).size(), 0u);
  EXPECT_EQ(L2Book("X").aggregate(Side::Bid, 10).size(), 0u);
}

TEST(L2Book, BestPricesAndSpread) {
  L2Book book("ABAT");
  EXPECT_FALSE(book.spread());
  // The better bid is at position 0 here, but the best ask below is found by price as well, not by
  // assuming a sorted feed.
  book.apply_update(row(Side::Bid, 0, 10.05, 100));
  book.apply_update(row(Side::Bid, 1, 10.01, 100));
  EXPECT_FALSE(book.spread());  // only bids
  EXPECT_EQ(book.best_bid(), 10.05);
  EXPECT_FALSE(book.best_ask());
  book.apply_update(row(Side::Ask, 0, 10.03, 100));
  book.apply_update(row(Side::Ask, 1, 10.07, 100));
  EXPECT_EQ(book.best_ask(), 10.03);
  ASSERT_TRUE(book.spread());
  EXPECT_NEAR(*book.spread(), -0.02, 1e-9);  // crossed books are reported as they are
}

TEST(L2Book, NaNPricesNeverBreakOrderingOrBestPrices) {
  L2Book book("ABAT");
  const double nan = std::nan("");
  book.apply_update(row(Side::Bid, 0, 10.0, 100, "A"));
  // NaN compares false with everything, which breaks the ordering a sort relies on. It is stored
  // between two valid bids so that a comparison of raw prices could leave them in the wrong order.
  book.apply_update(row(Side::Bid, 1, nan, 200, "N"));
  book.apply_update(row(Side::Bid, 2, 9.0, 300, "B"));
  // Stored first on its side: a search for the minimum that started from this row would never
  // replace it, as 11.0 < NaN is false.
  book.apply_update(row(Side::Ask, 0, nan, 50, "N"));
  book.apply_update(row(Side::Ask, 1, 11.0, 60, "C"));

  EXPECT_EQ(book.best_bid(), 10.0);
  EXPECT_EQ(book.best_ask(), 11.0);
  EXPECT_NEAR(*book.spread(), 1.0, 1e-12);

  // A NaN price orders as 0.0: last among bids, first among asks.
  const auto bids = book.aggregate(Side::Bid, 10);
  ASSERT_EQ(bids.size(), 3u);
  EXPECT_EQ(bids[0].price, 10.0);
  EXPECT_EQ(bids[1].price, 9.0);
  EXPECT_TRUE(std::isnan(bids[2].price));
  const auto asks = book.aggregate(Side::Ask, 10);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_TRUE(std::isnan(asks[0].price));

  L2Book only_nan("X");
  only_nan.apply_update(row(Side::Bid, 0, nan, 1));
  // A side with nothing but NaN has no best price, just like an empty one.
  EXPECT_FALSE(only_nan.best_bid());
}

TEST(L2Book, ExtremeSizesAndPricesSaturateInsteadOfOverflowing) {
  L2Book book("ABAT");
  const auto max = std::numeric_limits<std::int64_t>::max();
  // Both this price and the next exceed the key's range and end at the same maximum key. Their
  // sizes then add up to twice the int64 maximum, so the level's total has to stop at the maximum.
  book.apply_update(row(Side::Bid, 0, 1e300, max));
  book.apply_update(row(Side::Bid, 1, 2e300, max));  // same saturated key: one level
  book.apply_update(row(Side::Bid, 2, -1e300, max));
  const auto levels = book.aggregate(Side::Bid, 10);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].total_size, max);
  // The two keys lie at opposite ends of the int64 range, so they have to be compared, not
  // subtracted: the difference would overflow.
  EXPECT_EQ(levels[1].price, -1e300);
}

}  // namespace
}  // namespace ladderscope
