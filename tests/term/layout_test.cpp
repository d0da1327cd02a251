/*
 * Checks the arithmetic that divides and centres screen rectangles. One table feeds both
 * split_columns and split_rows, and a second one feeds centered(). The cases concentrate on
 * rounding, on areas too small for what is asked, and on areas that do not start at the origin.
 */
#include "term/layout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ladderscope::term {
namespace {

using C = Constraint;

struct SplitCase {
  const char* name;
  int size;
  std::vector<Constraint> constraints;
  std::vector<int> expected;  // sizes of the parts, laid end to end from the area's start
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesPartsEndToEndInBothDirections) {
  const auto& c = GetParam();
  // The two areas mirror each other, both starting at 3 along the split and at 7 across it, so one
  // list of sizes serves both directions and a mixed-up axis shows.
  const auto columns = split_columns(Rect{3, 7, c.size, 5}, c.constraints);
  const auto rows = split_rows(Rect{7, 3, 5, c.size}, c.constraints);
  ASSERT_EQ(columns.size(), c.expected.size());
  int offset = 0;
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(columns[i], (Rect{3 + offset, 7, c.expected[i], 5})) << "part " << i;
    EXPECT_EQ(rows[i], (Rect{7, 3 + offset, 5, c.expected[i]})) << "part " << i;
    // Each part must start where the one before it ended, with no gap or overlap.
    offset += c.expected[i];
  }
}

// The percentage sizes agree with rounding the running edges, not each part: for 10 the edges 3.3,
// 6.6 and 10 become 3, 7 and 10, so the parts are 3, 4 and 3. Rounded one by one they would be 3,
// 3 and 3 and leave a column uncovered. Lengths are served in order until the space runs out.
INSTANTIATE_TEST_SUITE_P(
    Layout, Split,
    ::testing::Values(
        SplitCase{"screen_columns", 200, {C::percentage(65), C::percentage(35)}, {130, 70}},
        SplitCase{"odd_width_rounds", 81, {C::percentage(65), C::percentage(35)}, {53, 28}},
        SplitCase{"halves_of_odd", 7, {C::percentage(50), C::percentage(50)}, {4, 3}},
        SplitCase{"thirds_cover_all",
                  10,
                  {C::percentage(33), C::percentage(33), C::percentage(34)},
                  {3, 4, 3}},
        SplitCase{"tiny", 1, {C::percentage(65), C::percentage(35)}, {1, 0}},
        SplitCase{"nothing", 0, {C::percentage(50), C::percentage(50)}, {0, 0}},
        SplitCase{"lengths", 10, {C::length(3), C::length(4)}, {3, 4}},
        SplitCase{"lengths_cut_at_edge", 5, {C::length(3), C::length(4), C::length(2)}, {3, 2, 0}},
        SplitCase{"fill_takes_rest", 20, {C::length(3), C::fill(), C::length(1)}, {3, 16, 1}},
        SplitCase{"fills_share", 9, {C::fill(), C::fill()}, {5, 4}},
        SplitCase{"fill_after_overflow", 4, {C::length(6), C::fill()}, {4, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CenterCase {
  const char* name;
  Rect area;
  int width, height;
  Rect expected;
};

class Centered : public ::testing::TestWithParam<CenterCase> {};

TEST_P(Centered, CentresAndClampsToTheArea) {
  const auto& c = GetParam();
  EXPECT_EQ(centered(c.area, c.width, c.height), c.expected);
}

// The size is clamped first and the slack halved, rounding down: 40 - 17 = 23 gives row 11. A
// width of 36 in 30 becomes 30 with no slack, so the start never goes negative. The area's own
// origin is added last: 10 + (20 - 4) / 2 = 18.
INSTANTIATE_TEST_SUITE_P(
    Layout, Centered,
    ::testing::Values(CenterCase{"fits", {0, 0, 100, 40}, 36, 17, {32, 11, 36, 17}},
                      CenterCase{"odd_slack_rounds_down", {0, 0, 37, 18}, 36, 17, {0, 0, 36, 17}},
                      CenterCase{"too_narrow", {0, 0, 30, 40}, 36, 17, {0, 11, 30, 17}},
                      CenterCase{"too_low", {0, 0, 80, 2}, 34, 3, {23, 0, 34, 2}},
                      CenterCase{"offset_area", {10, 5, 20, 10}, 4, 2, {18, 9, 4, 2}},
                      CenterCase{"empty_area", {0, 0, 0, 0}, 4, 2, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ladderscope::term
