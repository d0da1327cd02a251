// The book's readings without a terminal: data age, cumulative sizes and sweeps, the wall
// rule, and size-change tracking by price.
#include "market/book_reading.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "market/size_changes.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

AggregatedLevel level(double price, std::int64_t size) {
  AggregatedLevel out;
  out.price = price;
  out.total_size = size;
  out.makers.emplace_back("MM", size);
  return out;
}

TEST(DataAge, WholeSecondsAndThresholds) {
  struct Case {
    Clock::duration elapsed;
    std::int64_t seconds;
    Staleness staleness;
  };
  const Case cases[] = {
      {0ms, 0, Staleness::Fresh},      {4999ms, 4, Staleness::Fresh},
      {5000ms, 5, Staleness::Stale},   {12900ms, 12, Staleness::Stale},
      {29999ms, 29, Staleness::Stale}, {30s, 30, Staleness::VeryStale},
      {-3s, 0, Staleness::Fresh},  // a clock read before the record arrived
  };
  const Clock::time_point since{100s};
  for (const auto& c : cases) {
    const std::int64_t seconds = whole_seconds_between(since, since + c.elapsed);
    EXPECT_EQ(seconds, c.seconds) << c.elapsed.count();
    EXPECT_EQ(staleness(seconds), c.staleness) << c.elapsed.count();
  }
}

TEST(Sweep, CumulativeSizesAndTheAveragePriceToEachLevel) {
  // Bids best first; the middle level is one price held by several makers.
  AggregatedLevel shared = level(99.0, 300);
  shared.makers = {{"ARCA", 200}, {"NSDQ", 100}};
  const std::vector<AggregatedLevel> bids{level(100.0, 100), shared, level(98.0, 600)};
  EXPECT_EQ(cumulative_sizes(bids), (std::vector<std::int64_t>{100, 400, 1000}));
  EXPECT_TRUE(cumulative_sizes({}).empty());

  struct Case {
    std::size_t index;
    Sweep sweep;
  };
  const Case cases[] = {
      {0, {100, 100, 100.0, 10000.0}},
      {1, {300, 400, (10000.0 + 29700.0) / 400.0, 39700.0}},
      {2, {600, 1000, (39700.0 + 58800.0) / 1000.0, 98500.0}},
      {9, {600, 1000, 98.5, 98500.0}},  // past the end: everything
  };
  for (const auto& c : cases) EXPECT_EQ(sweep_to(bids, c.index), c.sweep) << c.index;
  EXPECT_EQ(sweep_to({}, 0), Sweep{});
}

TEST(Sweep, MidAndBasisPoints) {
  const std::vector<AggregatedLevel> bids{level(99.9, 1)};
  const std::vector<AggregatedLevel> asks{level(100.1, 1)};
  ASSERT_EQ(mid_price(bids, asks), 100.0);
  EXPECT_FALSE(mid_price(bids, {}).has_value());
  EXPECT_NEAR(basis_points(99.9, 100.0), -10.0, 1e-9);
  EXPECT_NEAR(basis_points(100.1, 100.0), 10.0, 1e-9);
}

TEST(Walls, MedianAndTheRule) {
  struct Case {
    std::vector<std::int64_t> sizes;
    double median;
    double factor;
    std::vector<bool> walls;
  };
  const Case cases[] = {
      {{}, 0.0, 3.0, {}},
      {{100, 300, 200}, 200.0, 3.0, {false, false, false}},
      {{100, 100, 900, 100, 300}, 100.0, 3.0, {false, false, true, false, true}},  // exactly 3x
      {{100, 200, 1000, 300}, 250.0, 3.0, {false, false, true, false}},  // even: middle two
      {{10, 10, 90, 10}, 10.0, 3.0, {false, false, false, false}},       // under a round lot
      {{100, 100, 250, 100}, 100.0, 2.5, {false, false, true, false}},
  };
  for (const auto& c : cases) {
    std::vector<AggregatedLevel> levels;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      levels.push_back(level(10.0 - 0.01 * static_cast<double>(i), c.sizes[i]));
    EXPECT_EQ(median_size(levels), c.median) << ::testing::PrintToString(c.sizes);
    EXPECT_EQ(wall_levels(levels, c.factor), c.walls) << ::testing::PrintToString(c.sizes);
  }
}

// Applies records to a book through the tracker, as the depth forwarder does.
struct Tracked {
  L2Book book{"T"};
  SizeChangeTracker tracker;
  Clock::time_point now{1000s};

  void apply(Side side, std::int32_t position, double price, std::int64_t size,
             Operation op = Operation::Update) {
    const DepthUpdate update{position, "MM", op, side, price, size};
    tracker.record(book, update, now);
    book.apply_update(update);
  }
  std::int64_t change(Side side, double price) const { return tracker.change_at(side, price, now); }
  // What the tracker believes every shown level's total is: the book's own aggregation.
  void expect_totals_match() const {
    for (const Side side : {Side::Bid, Side::Ask})
      for (const auto& level : book.aggregate(side, 100))
        EXPECT_EQ(tracker.total_at(side, level.price), level.total_size) << level.price;
  }
};

TEST(SizeChanges, ASnapshotIsTheStartingPointNotABurstOfAdditions) {
  Tracked t;
  for (std::int32_t i = 0; i < 5; ++i) {
    t.apply(Side::Bid, i, 100.0 - i, 100 * (i + 1), Operation::Insert);
    t.apply(Side::Ask, i, 101.0 + i, 100 * (i + 1), Operation::Insert);
  }
  for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(t.change(Side::Bid, 100.0 - i), 0) << i;
  t.expect_totals_match();

  // Later changes show, each replacing the one before after a pause, and fade after 2 s.
  t.now += 1s;
  t.apply(Side::Bid, 1, 99.0, 500);  // 200 -> 500
  EXPECT_EQ(t.change(Side::Bid, 99.0), 300);
  t.now += 1s;
  t.apply(Side::Bid, 1, 99.0, 300);
  EXPECT_EQ(t.change(Side::Bid, 99.0), -200);
  t.now += 1999ms;
  EXPECT_EQ(t.change(Side::Bid, 99.0), -200);
  t.now += 1ms;
  EXPECT_EQ(t.change(Side::Bid, 99.0), 0);

  // A new price shows its whole size; a second maker joining a price adds to its level.
  t.apply(Side::Ask, 5, 106.0, 700, Operation::Insert);
  EXPECT_EQ(t.change(Side::Ask, 106.0), 700);
  t.now += 1s;
  t.apply(Side::Ask, 6, 106.0, 50, Operation::Insert);
  EXPECT_EQ(t.change(Side::Ask, 106.0), 50);
  t.expect_totals_match();

  // A fresh snapshot after the book emptied starts over.
  t.now += 5s;
  for (std::int32_t i = 0; i < 7; ++i) t.apply(Side::Ask, i, 0.0, 0, Operation::Delete);
  for (std::int32_t i = 0; i < 5; ++i) t.apply(Side::Bid, i, 0.0, 0, Operation::Delete);
  t.now += 1s;
  t.apply(Side::Bid, 0, 90.0, 400, Operation::Insert);
  t.apply(Side::Bid, 1, 89.0, 400, Operation::Insert);
  EXPECT_EQ(t.change(Side::Bid, 90.0), 0);
  EXPECT_EQ(t.change(Side::Bid, 89.0), 0);
  t.expect_totals_match();
}

TEST(SizeChanges, APositionShiftNetsToTheRealChangeOnly) {
  struct Case {
    const char* name;
    bool bottom_up;  // the order the feed renumbers rows in
  };
  for (const Case c : {Case{"bottom_up", true}, Case{"top_down", false}}) {
    Tracked t;
    const std::vector<std::pair<double, std::int64_t>> rows{{100.0, 100}, {99.0, 200}, {98.0, 300}};
    for (std::size_t i = 0; i < rows.size(); ++i)
      t.apply(Side::Bid, static_cast<std::int32_t>(i), rows[i].first, rows[i].second,
              Operation::Insert);
    t.now += 1s;
    // A quote at 99.5 arrives at position 1: the rows below move down one position.
    const std::vector<std::pair<double, std::int64_t>> after{
        {100.0, 100}, {99.5, 800}, {99.0, 200}, {98.0, 300}};
    std::vector<std::int32_t> order{1, 2, 3};
    if (c.bottom_up) order = {3, 2, 1};
    for (const std::int32_t p : order) {
      const auto& [price, size] = after[static_cast<std::size_t>(p)];
      t.apply(Side::Bid, p, price, size, p == 3 ? Operation::Insert : Operation::Update);
      t.now += 1ms;
    }
    EXPECT_EQ(t.change(Side::Bid, 99.5), 800) << c.name;
    EXPECT_EQ(t.change(Side::Bid, 99.0), 0) << c.name;
    EXPECT_EQ(t.change(Side::Bid, 98.0), 0) << c.name;
    EXPECT_EQ(t.change(Side::Bid, 100.0), 0) << c.name;
    t.expect_totals_match();

    // Removing it shifts them back up: the level is gone, the others did not change.
    t.now += 1s;
    for (std::int32_t p = 1; p < 3; ++p) {
      const auto& [price, size] = after[static_cast<std::size_t>(p + 1)];
      t.apply(Side::Bid, p, price, size);
      t.now += 1ms;
    }
    t.apply(Side::Bid, 3, 0.0, 0, Operation::Delete);
    EXPECT_EQ(t.change(Side::Bid, 99.0), 0) << c.name;
    EXPECT_EQ(t.change(Side::Bid, 98.0), 0) << c.name;
    t.expect_totals_match();
  }
}

}  // namespace
}  // namespace ladderscope
