/*
 * Feeds book rows and trades into a DepthHistory and checks the time columns it builds: the
 * interval, the largest size per price step and the best prices. Feed shows the history a row
 * while the book still holds the old state, then lets the book apply it. Closed columns come from
 * columns(), the one still filling from open_column() with the current book. A random run is
 * compared with ReferenceColumns, which rescans the whole book after each record. Price keys
 * divided by a width give steps: 10.00 is key 100000 and, at width 100, step 1000.
 */
#include "market/depth_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ladderscope {

// Columns as text, for failures.
void PrintTo(const HeatColumn& c, std::ostream* out) {
  *out << "column " << c.index << " bid " << c.best_bid << " ask " << c.best_ask << ":";
  for (const auto& l : c.levels) *out << " " << l.step << "=" << l.bid << "/" << l.ask;
}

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

  // The default grid has one-second columns and a grouping of 1; the column numbers and steps
  // expected below rest on that.
  explicit Feed(HeatGrid grid = {}) : history(grid) {}

  void depth(std::int64_t at_ms, Side side, std::int32_t position, double price, std::int64_t size,
             Operation op = Operation::Update) {
    DepthUpdate update{position, "NSDQ", op, side, price, size};
    const auto& rows = side == Side::Bid ? book.bids() : book.asks();
    // Must come before apply_update: the row found here still has its old price and size, and a
    // column that begins with this record has to start from the book as it was before it. The
    // pointer is null when the position holds no row.
    history.record(book, rows.find(position), update, at_ms * ms);
    book.apply_update(update);
  }
  void clear(std::int64_t at_ms) {
    history.record(book, nullptr, book_cleared(), at_ms * ms);
    book.apply_update(book_cleared());
  }
};

// Builds an expected column. bid and ask are price keys, 0 for an empty side; each level is step,
// bid size, ask size, in rising step order.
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
  // Sizes are the largest seen, best prices those held as the column closed. The record at 3500
  // closes column 1 and also fills column 2 from the resting book, so the columns have no gap.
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
  // The width is the tick (100 key units from a dollar up, 1 below) times the grouping, and a step
  // is the key divided by it, rounded down. With 25 cents, 10.24 gives 102400 / 2500 = 40 and
  // 10.26 gives 102600 / 2500 = 41, though they are two cents apart. With two cents, 10.00 and
  // 10.01 both give 500, so their sizes add up to 30.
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
  // Both steps show 100 although the row was at one price at a time, because each step keeps its
  // own largest size. The best bid is 0 since the book was already cleared when the record at 1000
  // closed the column.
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
  // With N columns kept and 3N intervals passed, the closed ones run from 2N to 3N - 1.
  EXPECT_EQ(columns.front().index, later / 100 - static_cast<std::int64_t>(max_heat_columns));
  EXPECT_EQ(columns.front().levels, (std::vector<HeatLevel>{{1000, 100, 0}}));
  // The print at 50 ms belonged to column 0 and went with it; the later one lies in the open
  // column and stays.
  EXPECT_THAT(feed.history.prints(), ElementsAre(HeatPrint{later * ms, 100100, 7, Aggressor::Buy}));
}

TEST(DepthHistory, ANewGridStartsAfreshAndKeepsThePrints) {
  Feed feed;
  feed.depth(0, Side::Bid, 0, 10.00, 100);
  feed.history.record(TradeUpdate{"", 10.00, 5, "", Aggressor::Sell}, 10 * ms);
  feed.depth(1500, Side::Bid, 0, 10.00, 200);
  ASSERT_EQ(feed.history.columns().size(), 1u);
  // Closed columns hold just the largest size per old step, too little to recut at 500 ms. Prints
  // carry their own time and price, so they fit the new grid.
  feed.history.regrid(HeatGrid{milliseconds(500), 2});
  EXPECT_TRUE(feed.history.columns().empty());
  EXPECT_EQ(feed.history.open_column(feed.book), HeatColumn{});
  feed.depth(1600, Side::Bid, 0, 10.00, 300);
  // Time still counts from the first record: 1600 / 500 = 3. At width 200, key 100000 is step 500.
  EXPECT_EQ(feed.history.open_column(feed.book), column(3, 100000, 0, {{500, 300, 0}}));
  EXPECT_EQ(feed.history.prints().size(), 1u);
  // Out of range grids are brought into it.
  feed.history.regrid(HeatGrid{milliseconds(5), 3});
  EXPECT_EQ(feed.history.grid(), (HeatGrid{min_heat_interval, 1}));
}

// What a column must hold, worked out the slow way: after every record, each step's total
// from the whole book, and per column the largest of them, from the book as the column began.
class ReferenceColumns {
 public:
  ReferenceColumns(std::int64_t interval_ns, std::int64_t width)
      : interval_(interval_ns), width_(width) {}

  // Call this before the book applies a record and after() once it has. A record in a later
  // interval closes the open column with the book as it stood, then seeds a new one from the same
  // book. Called too late, it would put the new record's best prices into the old column.
  void before(const L2Book& book, std::int64_t at) {
    const std::int64_t index = at / interval_;
    if (index <= open_) return;
    if (open_ >= 0) close(book);
    // Intervals without a record become columns of the resting book: with 2 open and a record in
    // 5, columns 3 and 4 are added. The first record fills nothing before itself.
    for (std::int64_t k = open_ + 1; k < index && open_ >= 0; ++k) {
      sizes_.clear();
      take(book);
      columns_.push_back(column(k, book));
    }
    open_ = index;
    sizes_.clear();
    take(book);
  }
  void after(const L2Book& book) { take(book); }
  const std::vector<HeatColumn>& closed() const { return columns_; }

 private:
  // Adds up the rows of a step first and takes the maximum after: two rows of 100 on one step
  // count as 200, not 100. Bid and ask maxima are separate and may come from different moments.
  void take(const L2Book& book) {
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> now;
    for (const auto& row : book.bids()) now[step(row.entry.key)].first += row.entry.size;
    for (const auto& row : book.asks()) now[step(row.entry.key)].second += row.entry.size;
    for (const auto& [s, sizes] : now) {
      auto& most = sizes_[s];
      most.first = std::max(most.first, sizes.first);
      most.second = std::max(most.second, sizes.second);
    }
  }
  // Rounds down for negative keys as well, where plain division goes towards zero: at width 100,
  // key -1 gives -((1 + 99) / 100) = -1.
  std::int64_t step(std::int64_t key) const {
    return key >= 0 ? key / width_ : -((-key + width_ - 1) / width_);
  }
  void PrintTo(const HeatColumn& c, std::ostream* out) {
    *out << "column " << c.index << " bid " << c.best_bid << " ask " << c.best_ask << ":";
    for (const auto& l : c.levels) *out << " " << l.step << "=" << l.bid << "/" << l.ask;
  }

  HeatColumn column(std::int64_t index, const L2Book& book) const {
    HeatColumn c{index,
                 book.best_bid() ? price_key(*book.best_bid()) : 0,
                 book.best_ask() ? price_key(*book.best_ask()) : 0,
                 {}};
    for (const auto& [s, most] : sizes_)
      if (most.first != 0 || most.second != 0) c.levels.push_back({s, most.first, most.second});
    return c;
  }
  void close(const L2Book& book) { columns_.push_back(column(open_, book)); }

  std::int64_t interval_;
  std::int64_t width_;
  std::int64_t open_ = -1;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> sizes_;
  std::vector<HeatColumn> columns_;
};

// A wandering market, rows moving, leaving and coming back, quiet spells and clears: every
// column is the slow way's, whether a column starts from the last one's sizes or from the book
// (when the price has walked far enough for the steps to be laid out anew).
TEST(DepthHistory, EveryColumnHoldsTheLargestTotalOfEachStepAsTheBookHeldIt) {
  for (const int grouping : {1, 5}) {
    Feed feed(HeatGrid{milliseconds(100), grouping});
    // Without this, time zero would be the first record, at 3 or 450 ms, and the column numbers
    // would not match the reference, which divides the plain time.
    feed.history.start_at(0);
    ReferenceColumns reference(100 * ms, 100 * grouping);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> position(0, 29), offset(0, 40), size(0, 9), kind(0, 99);
    std::int64_t at = 0;
    for (int i = 0; i < 20'000; ++i) {
      // Quiet spells now and then; the price walks a thousand cents and back.
      at += kind(rng) == 0 ? 450 * ms : 3 * ms;
      const double centre = std::round(5000.0 + 1000.0 * std::sin(i / 3000.0)) / 100.0;
      // One draw picks side and operation: odd is a bid; 0 clears, 1 to 19 delete, the rest
      // update.
      const int k = kind(rng);
      const Side side = k % 2 ? Side::Bid : Side::Ask;
      const double price = centre + (side == Side::Bid ? -0.01 : 0.01) * offset(rng);
      const auto op = k < 1 ? Operation::Clear : k < 20 ? Operation::Delete : Operation::Update;
      reference.before(feed.book, at);
      if (op == Operation::Clear) {
        feed.clear(at / ms);
      } else {
        feed.depth(at / ms, side, position(rng), price, 100 * size(rng), op);
      }
      reference.after(feed.book);
    }
    const auto& columns = feed.history.columns();
    ASSERT_GT(columns.size(), 1000u);
    const auto& expected = reference.closed();
    // Guards the subtraction below, which would otherwise point before the first element. The
    // reference keeps its columns while the history drops its oldest, so just the newest are
    // compared.
    ASSERT_GE(expected.size(), columns.size());
    const std::vector<HeatColumn> newest(
        expected.end() - static_cast<std::ptrdiff_t>(columns.size()), expected.end());
    for (std::size_t c = 0; c < columns.size(); ++c)
      ASSERT_EQ(columns[c], newest[c]) << "grouping " << grouping << ", column " << c;
  }
}

// Sizes no market has, and times no clock gives: nothing wraps into a wrong picture once the
// rows that carried them are gone, and nothing overflows on the way.
TEST(DepthHistory, HostileSizesAndTimesLeaveNoTraceOnceGone) {
  // Two of these on one step exceed the 64-bit range, so a plain sum would overflow.
  constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max() - 5;
  Feed feed;
  feed.depth(0, Side::Bid, 0, 10.00, huge, Operation::Insert);
  feed.depth(1, Side::Bid, 1, 10.00, huge, Operation::Insert);
  feed.depth(2, Side::Bid, 2, 10.00, -700, Operation::Insert);
  // The deletes fall in column 1, so column 2 begins with an empty book and any wrapped total left
  // behind would show in it.
  feed.depth(1000, Side::Bid, 0, 10.00, 0, Operation::Delete);
  feed.depth(1001, Side::Bid, 1, 10.00, 0, Operation::Delete);
  feed.depth(1002, Side::Bid, 2, 10.00, 0, Operation::Delete);
  feed.depth(2000, Side::Bid, 3, 10.00, 300, Operation::Insert);
  feed.depth(3000, Side::Bid, 3, 10.00, 200);
  ASSERT_EQ(feed.history.columns().size(), 3u);
  EXPECT_EQ(feed.history.columns()[2].levels, (std::vector<HeatLevel>{{1000, 300, 0}}));
  EXPECT_EQ(feed.history.open_column(feed.book).levels, (std::vector<HeatLevel>{{1000, 300, 0}}));

  DepthHistory far;
  // The distance from the lowest time to the highest does not fit a signed 64-bit difference.
  far.start_at(std::numeric_limits<std::int64_t>::min());
  L2Book book("ABAT");
  const DepthUpdate update{0, "NSDQ", Operation::Insert, Side::Bid, 10.00, 100};
  for (const std::int64_t at : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0},
                                std::numeric_limits<std::int64_t>::max()}) {
    far.record(book, book.bids().find(0), update, at);
    book.apply_update(update);
  }
  far.record(TradeUpdate{"", 10.00, 5, "", Aggressor::Buy},
             std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(far.columns().size(), max_heat_columns);
  EXPECT_EQ(far.open_column(book).levels, (std::vector<HeatLevel>{{1000, 100, 0}}));
}

TEST(DepthHistory, IntervalAndGroupingKeysStayInRange) {
  EXPECT_EQ(halved(milliseconds(1000)), milliseconds(500));
  // Half of 125 is below the shortest interval, so it becomes 100; in the same way 32000 doubles
  // to the longest, 60000.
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
