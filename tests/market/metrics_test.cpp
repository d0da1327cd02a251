/*
 * Checks the running metrics that a MetricsTracker derives from successive book updates. Each
 * update takes bid levels, ask levels and an optional best bid, and returns a snapshot with ratio,
 * cumulative imbalance, z-score and tick counts. The tracker carries state from one call to the
 * next, so the order and number of updates decide the expected values, and independent scenarios
 * start with a fresh tracker.
 */
#include "market/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ladderscope {
namespace {

// The price is raised before use, so the first level sits at 10.01, and a single "MM" entry
// carries the level's whole size.
std::vector<AggregatedLevel> levels(std::initializer_list<std::int64_t> sizes) {
  std::vector<AggregatedLevel> out;
  double price = 10.0;
  for (auto size : sizes) out.push_back({price += 0.01, size, {{"MM", size}}});
  return out;
}

TEST(MetricsTracker, RatioAndImbalanceFromLevelTotals) {
  MetricsTracker tracker;
  // Bids total 300 and asks 100, so the ratio is 3 and the imbalance (300 - 100) / 400 = 0.5;
  // after one update the sum is that single value.
  auto s = tracker.update(levels({200, 100}), levels({60, 40}), std::nullopt);
  EXPECT_DOUBLE_EQ(s.ratio, 3.0);
  EXPECT_DOUBLE_EQ(s.cum5, 0.5);

  // A new tracker keeps the earlier 0.5 out of cum5. Without asks the ratio falls back to 1.0,
  // while the imbalance is 500 / 500 = 1.
  MetricsTracker no_asks;
  s = no_asks.update(levels({500}), {}, std::nullopt);
  EXPECT_DOUBLE_EQ(s.ratio, 1.0);
  EXPECT_DOUBLE_EQ(s.cum5, 1.0);

  MetricsTracker empty;
  s = empty.update({}, {}, std::nullopt);
  EXPECT_EQ(s, MetricsSnapshot{});  // ratio 1.0, nothing appended
}

TEST(MetricsTracker, ZScoreNeedsFiveRatiosAndIsZeroWithoutSpread) {
  MetricsTracker flat;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(flat.update(levels({100}), levels({100}), {}).z);
  // Five equal ratios have zero deviation, so z must be present and 0.0 rather than the result of
  // dividing by zero.
  EXPECT_EQ(flat.update(levels({100}), levels({100}), {}).z, 0.0);

  // Ratios 1,1,1,1,3: mean 1.4, population deviation 0.8, z = 2.
  MetricsTracker moving;
  for (int i = 0; i < 4; ++i) moving.update(levels({100}), levels({100}), {});
  const auto z = moving.update(levels({300}), levels({100}), {}).z;
  ASSERT_TRUE(z);
  EXPECT_NEAR(*z, 2.0, 1e-12);
}

TEST(MetricsTracker, ZScoreWindowKeepsTheLastTwentyRatios) {
  MetricsTracker tracker;
  for (int i = 0; i < 30; ++i) tracker.update(levels({300}), levels({100}), {});
  // Twenty 3.0s followed by one 1.0: the oldest 3.0 fell out, so the window is 19 x 3, 1 x 1.
  const auto z = tracker.update(levels({100}), levels({100}), {}).z;
  ASSERT_TRUE(z);
  const double mean = (19 * 3.0 + 1.0) / 20;
  const double sd =
      std::sqrt((19 * (3.0 - mean) * (3.0 - mean) + (1.0 - mean) * (1.0 - mean)) / 20);
  EXPECT_NEAR(*z, (1.0 - mean) / sd, 1e-9);
}

TEST(MetricsTracker, RunningSumsCoverTheirWindows) {
  MetricsTracker tracker;
  MetricsSnapshot s;
  // One update more than the longest window holds: 100 x 0.5 gives 50, where an unbounded sum
  // would reach 50.5.
  for (int i = 0; i < 101; ++i) s = tracker.update(levels({300}), levels({100}), {});
  EXPECT_NEAR(s.cum100, 50.0, 1e-9);
  EXPECT_NEAR(s.cum20, 10.0, 1e-9);
  EXPECT_NEAR(s.cum5, 2.5, 1e-9);

  // Five updates of the opposite imbalance replace the whole 5-window.
  for (int i = 0; i < 5; ++i) s = tracker.update(levels({100}), levels({300}), {});
  EXPECT_NEAR(s.cum5, -2.5, 1e-9);
  EXPECT_NEAR(s.cum20, 15 * 0.5 - 5 * 0.5, 1e-9);
}

TEST(MetricsTracker, TicksFollowBestBidMovesBeyondTheThreshold) {
  MetricsTracker tracker;
  auto tick = [&](std::optional<double> bid) { return tracker.update({}, {}, bid); };
  EXPECT_EQ(tick(10.00).ticks_up, 0u);      // first best bid: a reference only
  EXPECT_EQ(tick(10.000005).ticks_up, 0u);  // within the threshold, but becomes the reference
  auto s = tick(10.010005);
  EXPECT_EQ(s.ticks_up, 1u);
  s = tick(std::nullopt);  // no best bid: nothing changes
  EXPECT_EQ(s.ticks_up, 1u);
  // The missing bid left 10.010005 as the reference, so this counts as a fall.
  s = tick(10.00);
  EXPECT_EQ(s.ticks_down, 1u);

  MetricsTracker rising;
  // The first bid only sets the reference, so 26 bids make 25 rises, yet the count must stop at
  // 20.
  for (int i = 0; i < 26; ++i) s = rising.update({}, {}, 10.0 + i * 0.01);
  EXPECT_EQ(s.ticks_up, 20u);
  EXPECT_EQ(s.ticks_down, 0u);
}

}  // namespace
}  // namespace ladderscope
