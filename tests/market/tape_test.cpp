/*
 * Checks the rules for trade prints: which side crossed the spread, how a print moves the running
 * delta, and which prints pass as large. The functions under test keep no state between calls, so
 * the caller feeds back the previous delta or filter to get the next one.
 */
#include "market/tape.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ladderscope {
namespace {

TEST(Tape, TheSideThatCrossedIsReadFromTheBookAtThePrint) {
  struct Case {
    const char* name;
    double price;
    std::optional<double> bid;
    std::optional<double> ask;
    Aggressor expected;
  };
  // A price that satisfies both sides has no aggressor: in the crossed book 10.02 is above the ask
  // of 10.00 and also below the bid of 10.05. The price 0.000000001 under the ask still counts as
  // a buy, so the comparison needs a tolerance.
  const Case cases[] = {
      {"at the ask", 10.05, 10.00, 10.05, Aggressor::Buy},
      {"through the ask", 10.07, 10.00, 10.05, Aggressor::Buy},
      {"at the bid", 10.00, 10.00, 10.05, Aggressor::Sell},
      {"through the bid", 9.98, 10.00, 10.05, Aggressor::Sell},
      {"inside the spread", 10.03, 10.00, 10.05, Aggressor::None},
      {"at the ask within rounding", 10.049999999, 10.00, 10.05, Aggressor::Buy},
      {"no asks, below the bid", 9.90, 10.00, std::nullopt, Aggressor::Sell},
      {"no asks, above the bid", 10.10, 10.00, std::nullopt, Aggressor::None},
      {"no bids, at the ask", 10.05, std::nullopt, 10.05, Aggressor::Buy},
      {"empty book", 10.00, std::nullopt, std::nullopt, Aggressor::None},
      {"locked book", 10.00, 10.00, 10.00, Aggressor::None},
      {"crossed book, between", 10.02, 10.05, 10.00, Aggressor::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aggressor_of(c.price, c.bid, c.ask), c.expected) << c.name;
  }
}

TEST(Tape, DeltaAddsBuysAndTakesSells) {
  std::int64_t delta = 0;
  delta = add_to_delta(delta, Aggressor::Buy, 500);
  // A print without an aggressor leaves the delta alone whatever its size, so the result is 500 -
  // 800 = -300.
  delta = add_to_delta(delta, Aggressor::None, 10'000);
  delta = add_to_delta(delta, Aggressor::Sell, 800);
  EXPECT_EQ(delta, -300);
}

TEST(Tape, FilterCyclesAndLargePrintsFollowIt) {
  std::vector<std::int64_t> cycle{0};
  // Five steps from 0 visit each minimum once and wrap back to 0.
  for (int i = 0; i < 5; ++i) cycle.push_back(next_tape_filter(cycle.back()));
  EXPECT_EQ(cycle, (std::vector<std::int64_t>{0, 100, 500, 1'000, 5'000, 0}));
  EXPECT_EQ(next_tape_filter(42), 0) << "an unknown minimum starts over";

  struct Case {
    std::int64_t size;
    std::int64_t filter;
    bool large;
  };
  // Sizes sit on both sides of each limit. With a filter of 100 a print is large from 1,000, but
  // at 5,000 the limit is 10,000, the same as with no filter, and not ten times the minimum.
  for (const Case c :
       {Case{9'999, 0, false}, Case{10'000, 0, true}, Case{999, 100, false}, Case{1'000, 100, true},
        Case{9'999, 5'000, false}, Case{10'000, 5'000, true}}) {
    EXPECT_EQ(is_large_print(c.size, c.filter), c.large) << c.size << " at " << c.filter;
  }
}

}  // namespace
}  // namespace ladderscope
