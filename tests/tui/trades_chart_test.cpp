/*
 * Checks what the trade tape and the price chart draw by rendering them into an in-memory buffer
 * and reading back its text and styles, so no terminal is needed. The tape tests pass trades
 * oldest first and read the panel from the top: row 0 holds the border and title, rows 1 and 2 the
 * header and separator, and the newest listed trade is on row 3. The chart tests check the axis
 * bounds as plain numbers, then look for labels and coloured cells in a drawn panel. Expected
 * lines are exact, blanks included, so changing a column width breaks many of them together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "term/utf8.hpp"
#include "tui/chart_panel.hpp"
#include "tui/tui.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

using term::bold;
using term::Buffer;
using term::Color;
using term::fg;
using ::testing::ElementsAre;
using testing::inner_lines;
using testing::repeat;
using testing::runs;
using testing::Styled;
using testing::text;

// These are compared as whole styles, so a cell that is also bold or reversed does not equal them.
constexpr term::Style gray = fg(Color::Gray);
constexpr term::Style white = fg(Color::White);
constexpr term::Style green = fg(Color::Green);
constexpr term::Style red = fg(Color::Red);

const std::string kTradesHeader = " Time     Price     Size    Exch";
const std::string kTradesSeparator = " " + repeat("─", 33);

// The panel fills the whole buffer, which inner_lines relies on when it strips one cell from each
// side.
Buffer draw_trades(const std::vector<TradeUpdate>& trades, int height = 12) {
  Buffer buffer(40, height);
  render_trades(buffer, buffer.area(), trades);
  return buffer;
}

TEST(TradesPanel, ListsNewestFirstColouredByTheMoveFromTheOlderTrade) {
  const std::vector<TradeUpdate> trades{
      {"09:30:01", 10.00, 100, "NSDQ"},
      {"09:30:02", 10.01, 200, "ARCA"},
      {"09:30:03", 10.01, 50, ""},
  };
  const Buffer buffer = draw_trades(trades);
  // The widths add up to the buffer's 40 columns: corner 1, title 5, dashes 33, corner 1. A longer
  // title must take its columns from the dashes.
  EXPECT_EQ(runs(buffer, 0),
            (std::vector<Styled>{
                {"┌", gray}, {" T&S ", bold(Color::White)}, {repeat("─", 33) + "┐", gray}}));
  EXPECT_THAT(inner_lines(buffer),
              ElementsAre(kTradesHeader, kTradesSeparator, " 09:30:03    10.01      50",
                          " 09:30:02    10.01     200  ARCA", " 09:30:01    10.00     100  NSDQ"));
  // The price equals that of the older 10.01 trade, so the row is white. The empty exchange still
  // leaves a gray run of two blanks, which runs keeps because only blanks in the default style are
  // trimmed.
  EXPECT_EQ(runs(buffer, 3, 1, 39),
            (std::vector<Styled>{{" 09:30:03    10.01      50", white}, {"  ", gray}}));
  EXPECT_EQ(runs(buffer, 4, 1, 39),
            (std::vector<Styled>{{" 09:30:02    10.01     200", green}, {"  ARCA", gray}}));
  EXPECT_EQ(runs(buffer, 5, 1, 39),
            (std::vector<Styled>{{" 09:30:01    10.00     100", white}, {"  NSDQ", gray}}));
}

TEST(TradesPanel, TickColourIgnoresMovesWithinATenThousandthOfACent) {
  struct Case {
    double older;
    double newer;
    term::Style expected;
  };
  // The colour needs a real move, not just unequal doubles: from 10.0, a step of 0.000005 either
  // way stays white while 0.00002 turns green or red.
  const Case cases[] = {
      {10.0, 10.000005, white}, {10.0, 9.999995, white}, {10.0, 10.00002, green},
      {10.0, 9.99998, red},     {0.5, 0.4999, red},      {12.5, 12.5, white},
  };
  for (const auto& c : cases) {
    const Buffer buffer = draw_trades({{"t1", c.older, 1, ""}, {"t2", c.newer, 1, ""}});
    // Column 1 is the row's leading blank, so column 2 is the first character of the time. Row 3
    // is the newer trade and row 4 the older one.
    EXPECT_EQ(buffer.style_at(2, 3), c.expected) << c.older << " -> " << c.newer;
    EXPECT_EQ(buffer.style_at(2, 4), white) << "the oldest trade has nothing to compare with";
  }
}

TEST(TradesPanel, PricesUseFourDecimalsBelowADollar) {
  const auto lines = inner_lines(draw_trades({{"a", 12.5, 10, "X"}, {"b", 0.5, 7, "Y"}}));
  ASSERT_EQ(lines.size(), 4u);
  // Both price forms end in the same column: 0.5000 takes one cell more to the left than 12.50,
  // and the sizes stay aligned.
  EXPECT_EQ(lines[2], " b   0.5000       7  Y");
  EXPECT_EQ(lines[3], " a    12.50      10  X");
}

TEST(TradesPanel, ShowsAtMostHeightLessFiveOfTheNewestTrades) {
  std::vector<TradeUpdate> trades;
  for (int i = 0; i < 30; ++i) trades.push_back({"t" + std::to_string(i), 10.0, i, ""});
  struct Case {
    int height;
    std::size_t rows;
  };
  // Borders, header and separator take four rows and one more stays free, so height 20 lists 15
  // trades and height 6 lists one. Height 40 has room for 35 but only 30 exist.
  for (const auto& c : {Case{20, 15}, Case{6, 1}, Case{5, 0}, Case{3, 0}, Case{40, 30}}) {
    const auto lines = inner_lines(draw_trades(trades, c.height));
    // The first two inner lines are the header and separator. At height 3 only one inner line is
    // left, and the check keeps the unsigned subtraction from wrapping around.
    const std::size_t rows = lines.size() > 2 ? lines.size() - 2 : 0;
    EXPECT_EQ(rows, c.rows) << "height " << c.height;
    if (rows > 0) {
      EXPECT_THAT(lines[2], ::testing::StartsWith(" t29 "));
      // Trades are numbered from t0, so with 15 rows the list runs from t29 down to t15. This
      // catches a panel that keeps the right number of trades but drops the newest.
      EXPECT_THAT(lines.back(), ::testing::StartsWith(" t" + std::to_string(30 - rows) + " "))
          << c.height;
    }
  }
  EXPECT_THAT(inner_lines(draw_trades({})), ElementsAre(kTradesHeader, kTradesSeparator));
}

// With a filter, only prints of the least size are listed, but tick colours still come from
// the print before in the whole tape; large prints stand out only while the tape is read so.
TEST(TradesPanel, AFilterListsOnlyLargeEnoughPrintsAndMarksTheLargest) {
  const std::vector<TradeUpdate> trades{
      {"09:30:01", 10.00, 600, "A"},
      {"09:30:02", 10.01, 100, "B"},
      {"09:30:03", 10.00, 5'000, "C"},
      {"09:30:04", 10.00, 12'000, "D"},
  };
  Buffer buffer(40, 12);
  render_trades(buffer, buffer.area(), trades, TapeView{.filter = 500});
  // The filter text widens the title to 10 columns and the dashes shrink from 33 to 28, which
  // keeps the line at 40.
  EXPECT_EQ(runs(buffer, 0),
            (std::vector<Styled>{
                {"┌", gray}, {" T&S ≥500 ", bold(Color::White)}, {repeat("─", 28) + "┐", gray}}));
  EXPECT_THAT(inner_lines(buffer),
              ElementsAre(kTradesHeader, kTradesSeparator, " 09:30:04    10.00   12000  D",
                          " 09:30:03    10.00    5000  C", " 09:30:01    10.00     600  A"));
  const term::Style large_white = term::reversed(bold(Color::White));
  const term::Style large_gray = term::reversed(bold(Color::Gray));
  EXPECT_EQ(
      runs(buffer, 3, 1, 30),
      (std::vector<Styled>{{" 09:30:04    10.00   12000", large_white}, {"  D", large_gray}}));
  // Ten times the filter, and red: down from the hidden 10.01 print.
  EXPECT_EQ(
      runs(buffer, 4, 1, 27),
      (std::vector<Styled>{{" 09:30:03    10.00    5000", term::reversed(bold(Color::Red))}}));
  // The mark starts at ten times the filter, here 5000, so the 5000 print has it and the 600 print
  // does not.
  EXPECT_EQ(buffer.style_at(2, 5), white) << "600 is listed but not large";

  Buffer plain(40, 12);
  render_trades(plain, plain.area(), trades);
  EXPECT_EQ(plain.style_at(2, 3), white) << "the tape as it always was: no marks";
}

TEST(TradesPanel, AggressorColoursAndTheRunningDeltaInTheTitle) {
  const std::vector<TradeUpdate> trades{
      {"09:30:01", 10.00, 100, "A", Aggressor::Sell},
      {"09:30:02", 10.00, 200, "B", Aggressor::Buy},
      {"09:30:03", 10.01, 300, "C", Aggressor::None},
  };
  struct Case {
    std::int64_t delta;
    std::int64_t filter;
    const char* title;
  };
  // The delta shown is the one passed in the view, not a sum over the trades, which would give
  // +100 here. Zero gets a plus sign. In the last case the filter equals the smallest size, 100,
  // so all three rows stay listed.
  for (const Case c : {Case{12'345, 0, " T&S Δ +12.3K "}, Case{-850, 0, " T&S Δ -850 "},
                       Case{0, 0, " T&S Δ +0 "}, Case{-2'500'000, 100, " T&S ≥100 Δ -2.5M "}}) {
    Buffer buffer(40, 12);
    render_trades(buffer, buffer.area(), trades,
                  TapeView{.filter = c.filter, .aggressor = true, .delta = c.delta});
    EXPECT_EQ(runs(buffer, 0)[1], (Styled{c.title, bold(Color::White)}));
    // This trade is a cent above the one before it, yet it is not green: with aggressor colours
    // on, the side decides and the price move does not count.
    EXPECT_EQ(buffer.style_at(2, 3), fg(Color::Reset)) << "neither side: the default colour";
    EXPECT_EQ(buffer.style_at(2, 4), green);
    EXPECT_EQ(buffer.style_at(2, 5), red);
  }
}

TEST(PriceChart, WaitsForTheFirstTrade) {
  Buffer buffer(40, 10);
  render_chart(buffer, buffer.area(), {});
  EXPECT_EQ(runs(buffer, 0),
            (std::vector<Styled>{
                {"┌", gray}, {" Price ", bold(Color::White)}, {repeat("─", 31) + "┐", gray}}));
  EXPECT_THAT(inner_lines(buffer), ElementsAre(" Waiting for trades..."));
  EXPECT_EQ(buffer.style_at(2, 1), gray);
}

TEST(PriceChart, BoundsPadThePriceRangeAndSpanAtLeastOneIndex) {
  struct Case {
    std::vector<double> prices;
    ChartBounds expected;
  };
  // The padding is 5% of the range: 10 to 12 gives 0.1 on each side, so 9.9 to 12.1. A flat range,
  // or one as narrow as 5e-10, gets 0.01 instead so that the axis keeps some height. x_max is the
  // last index but at least 1, which gives a single price an axis too.
  const Case cases[] = {
      {{10.0}, {1.0, 9.99, 10.01, 10.0, 10.0}},
      {{10.0, 10.0, 10.0}, {2.0, 9.99, 10.01, 10.0, 10.0}},
      {{11.0, 10.0, 12.0}, {2.0, 9.9, 12.1, 10.0, 12.0}},
      {{0.5, 0.5 + 5e-10}, {1.0, 0.49, 0.51 + 5e-10, 0.5, 0.5 + 5e-10}},
  };
  for (const auto& c : cases) {
    const ChartBounds b = chart_bounds(c.prices);
    EXPECT_DOUBLE_EQ(b.x_max, c.expected.x_max);
    EXPECT_NEAR(b.y_min, c.expected.y_min, 1e-12);
    EXPECT_NEAR(b.y_max, c.expected.y_max, 1e-12);
    EXPECT_DOUBLE_EQ(b.lowest, c.expected.lowest);
    EXPECT_DOUBLE_EQ(b.highest, c.expected.highest);
  }
  std::vector<double> many(300, 1.0);
  EXPECT_DOUBLE_EQ(chart_bounds(many).x_max, 299.0);
}

// The row and column of the first cell whose text starts `needle`, if any.
std::optional<std::pair<int, int>> find(const Buffer& buffer, const std::string& needle) {
  for (int y = 0; y < buffer.height(); ++y) {
    const std::string line = text(buffer, y);
    if (const auto at = line.find(needle); at != std::string::npos) {
      // The match is a byte offset, while border characters take several bytes for one cell.
      // Measuring the width of the text before it gives the column that style_at needs.
      return std::pair{y, static_cast<int>(term::utf8::width(line.substr(0, at)))};
    }
  }
  return std::nullopt;
}

TEST(PriceChart, DrawsCyanDotsBetweenGrayLabelsOfTheLowestAndHighestPrice) {
  Buffer buffer(40, 12);
  render_chart(buffer, buffer.area(), std::vector{10.0, 11.0, 12.0, 11.5});
  const auto high = find(buffer, "12.00");
  const auto low = find(buffer, "10.00");
  ASSERT_TRUE(high && low) << ::testing::PrintToString(buffer.to_lines());
  EXPECT_EQ(high->first, 1) << "the highest price labels the top";
  EXPECT_EQ(low->first, 10) << "the lowest price labels the bottom";
  EXPECT_EQ(buffer.style_at(high->second, high->first), gray);
  int dots = 0;
  for (int y = 1; y < 11; ++y)
    for (int x = 1; x < 39; ++x) dots += buffer.style_at(x, y) == fg(Color::Cyan);
  // Four prices must colour more than ten cells, so a chart that marked one cell for each price
  // would fail.
  EXPECT_GT(dots, 10);

  Buffer single(40, 12);
  render_chart(single, single.area(), std::vector{0.5});
  const auto lines = single.to_lines();
  const auto label = find(single, "0.5000");
  ASSERT_TRUE(label) << ::testing::PrintToString(lines);
  // The search runs from the top and stops at the first match, so this is the upper label. The
  // count below proves that there is a second one.
  EXPECT_EQ(label->first, 1);
  int labels = 0;
  for (const auto& line : lines) labels += line.find("0.5000") != std::string::npos;
  EXPECT_EQ(labels, 2) << "one price labels both ends";
}

}  // namespace
}  // namespace ladderscope::tui
