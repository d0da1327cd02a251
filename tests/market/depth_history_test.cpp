#include "market/depth_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ladderscope {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::int64_t ms = 1'000'000;  // nanoseconds

// A book and its history fed as the session feeds them: the history sees each row before the
// book applies it.
struct Feed {
  L2Book book{"ABAT"};
  DepthHistory history;

  explicit Feed(HeatGrid grid = {}) : history(grid) {}

  void depth(std::int64_t at_ms, Side side, std::int32_t position, double price, std::int64_t size,
             Operation op = Operation::Update) {
    DepthUpdate update{position, "NSDQ", op, side, price, size};
    const auto& rows = side == Side::Bid ? book.bids() : book.asks();
    history.record(book, rows.find(position), update, at_ms * ms);
    book.apply_update(update);
  }
  void clear(std::int64_t at_ms) {
    history.record(book, nullptr, book_cleared(), at_ms * ms);
    book.apply_update(book_cleared());
  }
};

HeatColumn column(std::int64_t index, std::int64_t bid, std::int64_t ask,
                  std::vector<HeatLevel> levels) {
  return HeatColumn{index, bid, ask, std::move(levels)};
}

TEST(DepthHistory, ColumnsAreCutByArrivalTimeAndHoldTheLargestSizePerStep) {
  Feed feed;
  // Times count from the first record: this one, at 0.
  feed.history.record(TradeUpdate{"", 10.00, 1, "", Aggressor::None}, 0);
  feed.depth(200, Side::Bid, 0, 10.00, 300);
  feed.depth(300, Side::Ask, 0, 10.01, 200);
  feed.depth(400, Side::Bid, 0, 10.00, 900);  // the largest of column 0
  feed.depth(900, Side::Bid, 0, 10.00, 100);  // shrinks before the column ends
  feed.depth(1100, Side::Bid, 1, 9.99, 50);   // column 1 starts from what rests: 100
  feed.depth(3500, Side::Ask, 0, 10.01, 0, Operation::Delete);  // 2 had no record
  EXPECT_THAT(
      feed.history.columns(),
      ElementsAre(column(0, 100000, 100100, {{1000, 900, 0}, {1001, 0, 200}}),
                  column(1, 100000, 100100, {{999, 50, 0}, {1000, 100, 0}, {1001, 0, 200}}),
                  column(2, 100000, 100100, {{999, 50, 0}, {1000, 100, 0}, {1001, 0, 200}})));
  // The open column saw the ask at its start, before the delete.
  EXPECT_EQ(feed.history.open_column(feed.book),
            column(3, 100000, 0, {{999, 50, 0}, {1000, 100, 0}, {1001, 0, 200}}));
}

TEST(DepthHistory, StepsFollowTheTickAndTheGrouping) {
  struct Case {
    const char* name;
    int grouping;
    double low, high;  // two bid rows
    std::int64_t width;
    std::vector<HeatLevel> levels;
  };
  const Case cases[] = {
      {"cents", 1, 10.00, 10.01, 100, {{1000, 10, 0}, {1001, 20, 0}}},
      {"two cents share a step", 2, 10.00, 10.01, 200, {{500, 30, 0}}},
      {"a step of 25 cents", 25, 10.24, 10.26, 2500, {{40, 10, 0}, {41, 20, 0}}},
      {"below a dollar", 1, 0.5000, 0.5001, 1, {{5000, 10, 0}, {5001, 20, 0}}},
      {"below a dollar, by ten", 10, 0.5000, 0.5009, 10, {{500, 30, 0}}},
  };
  for (const auto& c : cases) {
    Feed feed(HeatGrid{milliseconds(1000), c.grouping});
    feed.depth(0, Side::Bid, 0, c.low, 10);
    feed.depth(10, Side::Bid, 1, c.high, 20);
    EXPECT_EQ(feed.history.step_width(), c.width) << c.name;
    EXPECT_EQ(feed.history.open_column(feed.book).levels, c.levels) << c.name;
  }
}

TEST(DepthHistory, ARowThatMovesTakesItsSizeAlongAndAClearEmptiesTheBookButNotTheColumn) {
  Feed feed;
  feed.depth(0, Side::Bid, 0, 10.00, 100, Operation::Insert);
  feed.depth(10, Side::Bid, 0, 9.98, 100);  // the row moves down two cents
  feed.clear(20);
  feed.depth(1000, Side::Bid, 0, 9.97, 40, Operation::Insert);
  EXPECT_THAT(feed.history.columns(),
              ElementsAre(column(0, 0, 0, {{998, 100, 0}, {1000, 100, 0}})));
  EXPECT_EQ(feed.history.open_column(feed.book), column(1, 99700, 0, {{997, 40, 0}}));
}

TEST(DepthHistory, KeepsAtMostItsColumnsAndOnlyThePrintsTheyCover) {
  Feed feed(HeatGrid{milliseconds(100), 1});
  feed.depth(0, Side::Bid, 0, 10.00, 100);
  feed.history.record(TradeUpdate{"", 10.00, 5, "", Aggressor::Sell}, 50 * ms);
  // A long quiet spell: far more intervals than are kept.
  const std::int64_t later = 100 * static_cast<std::int64_t>(max_heat_columns) * 3;
  feed.history.record(TradeUpdate{"", 10.01, 7, "", Aggressor::Buy}, later * ms);
  feed.depth(later + 10, Side::Bid, 0, 10.00, 200);
  const auto& columns = feed.history.columns();
  ASSERT_EQ(columns.size(), max_heat_columns);
  EXPECT_EQ(columns.back().index, later / 100 - 1);
  EXPECT_EQ(columns.front().index, later / 100 - static_cast<std::int64_t>(max_heat_columns));
  EXPECT_EQ(columns.front().levels, (std::vector<HeatLevel>{{1000, 100, 0}}));
  EXPECT_THAT(feed.history.prints(), ElementsAre(HeatPrint{later * ms, 100100, 7, Aggressor::Buy}));
}

TEST(DepthHistory, ANewGridStartsAfreshAndKeepsThePrints) {
  Feed feed;
  feed.depth(0, Side::Bid, 0, 10.00, 100);
  feed.history.record(TradeUpdate{"", 10.00, 5, "", Aggressor::Sell}, 10 * ms);
  feed.depth(1500, Side::Bid, 0, 10.00, 200);
  ASSERT_EQ(feed.history.columns().size(), 1u);
  feed.history.regrid(HeatGrid{milliseconds(500), 2});
  EXPECT_TRUE(feed.history.columns().empty());
  EXPECT_EQ(feed.history.open_column(feed.book), HeatColumn{});
  feed.depth(1600, Side::Bid, 0, 10.00, 300);
  EXPECT_EQ(feed.history.open_column(feed.book), column(3, 100000, 0, {{500, 300, 0}}));
  EXPECT_EQ(feed.history.prints().size(), 1u);
  // Out of range grids are brought into it.
  feed.history.regrid(HeatGrid{milliseconds(5), 3});
  EXPECT_EQ(feed.history.grid(), (HeatGrid{min_heat_interval, 1}));
}

TEST(DepthHistory, IntervalAndGroupingKeysStayInRange) {
  EXPECT_EQ(halved(milliseconds(1000)), milliseconds(500));
  EXPECT_EQ(halved(milliseconds(125)), milliseconds(100));
  EXPECT_EQ(doubled(milliseconds(1000)), milliseconds(2000));
  EXPECT_EQ(doubled(milliseconds(32000)), milliseconds(60000));
  std::vector<int> cycle{1};
  for (int i = 0; i < 5; ++i) cycle.push_back(next_grouping(cycle.back()));
  EXPECT_THAT(cycle, ElementsAreArray({1, 2, 5, 10, 25, 1}));
  EXPECT_EQ(tick_of(1.00), 100);
  EXPECT_EQ(tick_of(0.9999), 1);
}

}  // namespace
}  // namespace ladderscope
