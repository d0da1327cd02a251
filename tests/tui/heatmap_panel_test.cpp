#include "tui/heatmap_panel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "term/frame_encoder.hpp"
#include "tui/tui.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

using term::Buffer;
using term::Color;
using term::ColorDepth;
using term::fg;
using term::Rect;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::text;

constexpr std::int64_t second = 1'000'000'000;

// One second a column, cent steps, the panel's middle at 10.00. Inside a 20x8 block the six
// rows hold steps 10.05 (top row's upper half) down to 9.94; the labels take six columns, so
// the newest column is at x 18 and the one before at 17.
HeatView small_history(ColorDepth depth) {
  HeatView view;
  view.on = true;
  view.depth = depth;
  view.step_width = 100;
  view.centre_step = 1000;
  view.columns = {
      {11, 100000, 100100, {{999, 100, 0}, {1000, 500, 0}, {1001, 0, 400}, {1002, 0, 400}}},
      {12, 100000, 100100, {{999, 100, 0}, {1000, 500, 0}, {1001, 0, 400}, {1002, 0, 400}}},
  };
  view.prints = {{12 * second + 5, 100200, 15'000, Aggressor::Buy},
                 {11 * second, 99900, 300, Aggressor::Sell}};
  return view;
}

Buffer draw(const HeatView& view) {
  Buffer buffer(20, 8);
  render_heatmap(buffer, Rect{0, 0, 20, 8}, view);
  return buffer;
}

TEST(HeatmapPanel, HeatCellsLinesPrintsAndScalesFromASmallHistory) {
  const Buffer buffer = draw(small_history(ColorDepth::TrueColor));
  EXPECT_THAT(text(buffer, 0), ::testing::StartsWith("┌ Heatmap 1s 0.01 "));
  // The scales: the 95th percentile of each side's sizes shown.
  EXPECT_THAT(text(buffer, 7), HasSubstr(" bid 500 ask 400 ┘"));
  // Price labels at the top, middle and bottom rows.
  EXPECT_EQ(text(buffer, 1, 1, 7), "10.05");
  EXPECT_EQ(text(buffer, 4, 1, 7), "9.99");
  EXPECT_EQ(text(buffer, 6, 1, 7), "9.95");

  // Row 3 (inner row 2): 10.01 above (the best ask's line), 10.00 below (the best bid's).
  const term::Cell& lines = buffer.at(18, 3);
  EXPECT_EQ(lines.symbol(), "▀");
  EXPECT_EQ(term::rgb_of(lines.style().fg), (term::RgbColor{255, 230, 0}));
  EXPECT_EQ(term::rgb_of(lines.style().bg), (term::RgbColor{0, 230, 230}));
  // 9.99 holds a fifth of the bid scale: a deep bid colour in the upper half, nothing below.
  EXPECT_EQ(buffer.at(18, 4).symbol(), "▀");
  EXPECT_EQ(buffer.at(18, 4).style(), fg(term::rgb_color(heat_color(Side::Bid, 2))));
  // 10.02 tops the ask scale: white, in the lower half.
  EXPECT_EQ(buffer.at(17, 2).symbol(), "▄");
  EXPECT_EQ(buffer.at(17, 2).style(), fg(term::rgb_color(heat_color(Side::Ask, heat_levels))));
  // Prints at their time and price: a buyer's 15,000 at 10.02 in the newest column, a
  // seller's 300 at 9.99 in the one before, each over its cell's colour.
  EXPECT_EQ(buffer.at(18, 2).symbol(), "●");
  EXPECT_EQ(buffer.at(18, 2).style().fg, Color::Green);
  EXPECT_EQ(term::rgb_of(buffer.at(18, 2).style().bg), heat_color(Side::Ask, heat_levels));
  EXPECT_EQ(buffer.at(17, 4).symbol(), "·");
  EXPECT_EQ(buffer.at(17, 4).style().fg, Color::Red);
  EXPECT_EQ(term::rgb_of(buffer.at(17, 4).style().bg), heat_color(Side::Bid, 2));
  EXPECT_EQ(buffer.at(16, 4).symbol(), " ");  // no column 10
}

// Without colour the heat is in shades, the best prices are lines and the prints plain marks;
// with colour, the bytes sent hold only what the terminal's depth takes.
TEST(HeatmapPanel, ShadesWithoutColourAndOnlyTheDepthsCodesWithIt) {
  const Buffer shades = draw(small_history(ColorDepth::Shades));
  EXPECT_EQ(text(shades, 2, 7, 19), "          █●");
  EXPECT_EQ(text(shades, 3, 7, 19), "          ──");
  EXPECT_EQ(text(shades, 4, 7, 19), "          ·░");
  for (int y = 1; y < 7; ++y)
    for (int x = 7; x < 19; ++x) EXPECT_EQ(shades.style_at(x, y), term::Style{}) << x << "," << y;

  struct Case {
    ColorDepth depth;
    const char* has;
    std::vector<const char*> lacks;
  };
  const Case cases[] = {
      {ColorDepth::TrueColor, "38;2;", {"38;5;"}},
      {ColorDepth::Palette256, "38;5;", {"38;2;", "48;2;"}},
      {ColorDepth::Basic16, "[97", {"38;2;", "38;5;", "48;5;"}},
  };
  for (const auto& c : cases) {
    term::FrameEncoder encoder;
    encoder.set_color_depth(c.depth);
    const std::string bytes = encoder.encode(draw(small_history(c.depth)));
    EXPECT_THAT(bytes, HasSubstr(c.has)) << static_cast<int>(c.depth);
    for (const char* code : c.lacks) EXPECT_THAT(bytes, Not(HasSubstr(code))) << code;
  }
}

// A theme without colour draws shades whatever the terminal takes; the prints keep their
// aggressor in attributes: buyers bold, sellers dim.
TEST(HeatmapPanel, MonoDrawsShadesAtAnyDepthAndPrintsByAttributes) {
  Buffer buffer(20, 8);
  render_heatmap(buffer, Rect{0, 0, 20, 8}, small_history(ColorDepth::TrueColor), mono_theme());
  const Buffer shades = draw(small_history(ColorDepth::Shades));
  for (int y = 1; y < 7; ++y) EXPECT_EQ(text(buffer, y, 7, 19), text(shades, y, 7, 19)) << y;
  EXPECT_EQ(buffer.at(18, 2).symbol(), "●");
  EXPECT_EQ(buffer.style_at(18, 2), term::Style{.bold = true});
  EXPECT_EQ(buffer.at(17, 4).symbol(), "·");
  EXPECT_EQ(buffer.style_at(17, 4), term::Style{.dim = true});
  EXPECT_EQ(buffer.style_at(18, 3), term::Style{}) << "the best prices' line";
}

TEST(HeatmapPanel, ScalesLevelsMarksAndIntervalTexts) {
  std::vector<std::int64_t> sizes{100,  200,  300,  400,  500,  600,  700,  800,  900,  1000,
                                  1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 1'000'000};
  EXPECT_EQ(heat_scale(sizes), 1900);  // one huge order does not set the scale
  std::vector<std::int64_t> none;
  EXPECT_EQ(heat_scale(none), 0);
  EXPECT_EQ(heat_level(0, 100), 0);
  EXPECT_EQ(heat_level(1, 100), 1);
  EXPECT_EQ(heat_level(100, 100), heat_levels);
  EXPECT_EQ(heat_level(5000, 100), heat_levels);
  EXPECT_EQ(heat_level(50, 0), 0);
  EXPECT_EQ(print_mark(999), U'·');
  EXPECT_EQ(print_mark(1000), U'•');
  EXPECT_EQ(print_mark(10'000), U'●');
  EXPECT_EQ(interval_text(100), "100ms");
  EXPECT_EQ(interval_text(1000), "1s");
  EXPECT_EQ(interval_text(1600), "1.6s");
  EXPECT_EQ(interval_text(60'000), "1m");
  EXPECT_EQ(heat_color(Side::Bid, heat_levels), (term::RgbColor{255, 255, 255}));
}

// The levels come from least sizes worked out per scale: each must agree with the division
// they stand for, at and either side of every level's edge, small scales and near the top.
TEST(HeatmapPanel, LevelsAgreeWithTheDivisionAtEveryEdge) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  const auto divided = [](std::int64_t size, std::int64_t scale) {
    if (size <= 0 || scale <= 0) return 0;
    if (size >= scale) return heat_levels;
    return 1 + static_cast<int>(static_cast<__int128>(size) * (heat_levels - 1) / scale);
  };
  for (const std::int64_t scale :
       {std::int64_t{1}, std::int64_t{2}, std::int64_t{6}, std::int64_t{7}, std::int64_t{8},
        std::int64_t{13}, std::int64_t{100}, std::int64_t{1901}, std::int64_t{1'000'003}, most / 7,
        most - 1, most}) {
    const HeatLevels levels(scale);
    std::vector<std::int64_t> sizes{-5, 0, 1, most};
    for (int j = 1; j <= heat_levels - 1; ++j) {
      const auto edge = static_cast<std::int64_t>(
          (static_cast<__int128>(scale) * j + heat_levels - 2) / (heat_levels - 1));
      sizes.push_back(edge - 1);
      sizes.push_back(edge);
      if (edge < most) sizes.push_back(edge + 1);
    }
    for (const std::int64_t size : sizes) {
      EXPECT_EQ(levels(size), divided(size, scale)) << size << " on " << scale;
      EXPECT_EQ(heat_level(size, scale), divided(size, scale)) << size << " on " << scale;
    }
  }
  EXPECT_EQ(HeatLevels(0)(500), 0);
  EXPECT_EQ(HeatLevels(-3)(most), 0);
}

TEST(HeatmapPanel, WaitsForDepthBeforeAnyColumn) {
  HeatView view;
  view.on = true;
  const Buffer buffer = draw(view);
  EXPECT_THAT(text(buffer, 0), ::testing::StartsWith("┌ Heatmap 1s ─"));
  EXPECT_THAT(text(buffer, 1, 1, 19), ::testing::StartsWith(" Waiting for depth"));
}

// Prices a hostile feed may send, at both ends of the keys' range: the panel draws a frame
// (the sanitised test build checks no arithmetic leaves the range on the way).
TEST(HeatmapPanel, DrawsAtTheEndsOfThePriceRange) {
  constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t key : {low, low + 1, std::int64_t{-1}, high - 1, high}) {
    for (const std::int64_t width : {std::int64_t{1}, std::int64_t{2500}}) {
      for (const std::int64_t centre : {low, key / width, high}) {
        HeatView view = small_history(ColorDepth::TrueColor);
        view.step_width = width;
        view.centre_step = centre;
        for (auto& column : view.columns) {
          column.best_bid = key;
          column.best_ask = key;
          column.levels = {{key / width, high, high}};
        }
        view.prints = {{12 * second, key, high, Aggressor::Buy}};
        const Buffer buffer = draw(view);
        EXPECT_THAT(text(buffer, 0), ::testing::StartsWith("┌ Heatmap 1s"))
            << key << " " << width << " " << centre;
      }
    }
  }
}

}  // namespace
}  // namespace ladderscope::tui
