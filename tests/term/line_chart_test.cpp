#include "term/line_chart.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "render_support.hpp"

namespace ladderscope::term {
namespace {

using testing::Lines;
using testing::render;

// A 4 x 2 cell chart is 8 x 8 braille dots; with both axes over 0..7 a point (x, y) lands
// exactly on dot column x, dot row 7 - y.
LineChart chart(std::vector<Point> points) {
  return LineChart()
      .points(std::move(points))
      .x_axis(Axis(0, 7))
      .y_axis(Axis(0, 7))
      .style(fg(Color::Cyan));
}

TEST(LineChart, FlatLineAtTheTopIsTheTopDotRow) {
  const Buffer buffer = render(chart({{0, 7}, {7, 7}}), 4, 2);
  EXPECT_EQ(buffer.to_lines(), (Lines{"⠉⠉⠉⠉", "    "}));
  EXPECT_EQ(buffer.style_at(3, 0), fg(Color::Cyan));
  EXPECT_EQ(buffer.style_at(3, 1), Style{});
}

TEST(LineChart, DiagonalJoinsConsecutivePointsDotByDot) {
  EXPECT_EQ(render(chart({{0, 0}, {7, 7}}), 4, 2).to_lines(), (Lines{"  ⡠⠊", "⡠⠊  "}));
  // Through a middle point: up, then back down.
  EXPECT_EQ(render(chart({{0, 0}, {3, 7}, {7, 0}}), 4, 2).to_lines(), (Lines{" ⡜⢆ ", "⡜ ⠈⢆"}));
}

TEST(LineChart, SinglePointIsOneDot) {
  // Like a price series of one trade: x over 0..1, y over p +- 0.01.
  const LineChart single =
      LineChart().points({{0, 12.5}}).x_axis(Axis(0, 1)).y_axis(Axis(12.49, 12.51));
  EXPECT_EQ(render(single, 4, 2).to_lines(), (Lines{"    ", "⠁   "}));
}

TEST(LineChart, WhatLiesOutsideTheBoundsIsClippedNotPiledOnTheEdges) {
  // Above the range entirely: nothing, rather than a line along the top edge.
  EXPECT_EQ(render(chart({{0, 20}, {7, 30}}), 4, 2).to_lines(), (Lines{"    ", "    "}));
  // Leaving through the top at x = 3.5: the rest of the segment is not drawn.
  EXPECT_EQ(render(chart({{0, 0}, {7, 14}}), 4, 2).to_lines(), (Lines{" ⡰⠁ ", "⡰⠁  "}));
  // Far out of range on both sides, drawn into part of a larger buffer: nothing leaks out.
  Buffer buffer(6, 4);
  chart({{-1e9, -1e9}, {1e9, 1e9}, {-1e9, 3}}).render(Rect{1, 1, 4, 2}, buffer);
  const auto lines = buffer.to_lines();
  EXPECT_EQ(lines[0], "      ");
  EXPECT_EQ(lines[3], "      ");
  for (int y = 1; y <= 2; ++y) {
    EXPECT_EQ(buffer.at(0, y).symbol(), " ");
    EXPECT_EQ(buffer.at(5, y).symbol(), " ");
  }
  EXPECT_NE(lines[1], "      ");
}

TEST(LineChart, EmptyRangesAndNonFiniteValuesDrawNoData) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(render(chart({{0, nan}, {nan, 3}}), 4, 2).to_lines(), (Lines{"    ", "    "}));
  EXPECT_EQ(render(chart({{0, 1}, {7, 1}}).y_axis(Axis(1, 1)), 4, 2).to_lines(),
            (Lines{"    ", "    "}));
}

TEST(LineChart, YLabelsSitRightAlignedBesideTheAxisBottomAndTop) {
  const LineChart priced =
      chart({{0, 15}, {7, 15}})
          .y_axis(Axis(0, 15)
                      .labels({Span("1.50", fg(Color::Gray)), Span("12.25", fg(Color::Gray))})
                      .style(fg(Color::Gray)));
  const Buffer buffer = render(priced, 10, 4);
  EXPECT_EQ(buffer.to_lines(), (Lines{
                                   "12.25│⠉⠉⠉⠉",
                                   "     │    ",
                                   "     │    ",
                                   " 1.50│    ",
                               }));
  EXPECT_EQ(buffer.style_at(1, 3), fg(Color::Gray));
  EXPECT_EQ(buffer.style_at(5, 0), fg(Color::Gray));
  EXPECT_EQ(buffer.style_at(6, 0), fg(Color::Cyan));
}

TEST(LineChart, XLabelsGoUnderTheXAxisLine) {
  const LineChart both = chart({{0, 0}, {7, 0}})
                             .x_axis(Axis(0, 7).labels({Span("0"), Span("7")}))
                             .y_axis(Axis(0, 7).labels({Span("lo"), Span("hi")}));
  EXPECT_EQ(render(both, 7, 4).to_lines(), (Lines{
                                               "hi│    ",
                                               "lo│⣀⣀⣀⣀",
                                               "  └────",
                                               "   0  7",
                                           }));
}

}  // namespace
}  // namespace ladderscope::term
