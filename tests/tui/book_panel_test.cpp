/*
 * Draws the order-book panel into an in-memory buffer and checks the text and style of its lines.
 * A test sets the fixture's fields and feeds rows to the book; draw() then builds a new BookView
 * from those fields, lets copy_book add the levels and has render_book paint it. The result is
 * read back either as plain text or as styled runs. Optional lines push those below them down, so
 * the line indexes a test uses depend on which fields it has set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "term/utf8.hpp"
#include "tui/tui.hpp"
#include "tui_test_support.hpp"
#include "version.hpp"

namespace ladderscope::tui {
namespace {

using term::bold;
using term::Buffer;
using term::Color;
using term::fg;
using ::testing::ElementsAre;
using testing::inner_lines;
using testing::repeat;
using testing::row;
using testing::runs;
using ::testing::StartsWith;
using testing::Styled;

constexpr term::Style gray = fg(Color::Gray);
constexpr term::Style white = fg(Color::White);
constexpr term::Style green = fg(Color::Green);
constexpr term::Style red = fg(Color::Red);
constexpr term::Style yellow = fg(Color::Yellow);
constexpr term::Style magenta = fg(Color::Magenta);
constexpr term::Style cyan = fg(Color::Cyan);

// The left half takes 29 columns: 9 for the size, a space, 10 for the bar and 9 for the price.
// That puts │ in column 30, counted from 0, and the separator has its ┼ in the same column.
const std::string kHeader = "     Size  Bar          Price │ Price          Bar  Size";
const std::string kSeparator = " " + repeat("─", 29) + "┼" + repeat("─", 30);
const std::string kReminder =
    " +/- depth │ / symbol │ l luld │ c chart │ o settings │ ? help │ q quit";
// Parentheses matter here: with braces the string would hold two characters, not 29 blanks. It
// stands for a bid half without a level.
const std::string kNoSide(29, ' ');

// Inputs of the panel with the values of a quiet, connected session; each test changes what
// it is about and draws.
class BookPanel : public ::testing::Test {
 protected:
  // Builds the view anew on each call, so a test can change fields between draws and nothing is
  // left over from the one before.
  Buffer draw(int width = 90, int height = 30) {
    BookView view{
        .connected = connected,
        .volume = volume,
        .vwap = vwap,
        .limit_up = limit_up,
        .limit_down = limit_down,
        .snapshot = snapshot,
        .company = company,
        .luld_active = luld_active,
        .show_luld = show_luld,
        .depth_status = status,
        .alert_banner = banner,
    };
    // Must come before render_book: until then the view has only the session values and no ladder
    // levels.
    copy_book(book, depth, view);
    Buffer buffer(width, height);
    render_book(buffer, buffer.area(), view);
    return buffer;
  }
  // Text only, for tests that don't care about colour. Trailing blanks are cut from a line and
  // blank lines at the bottom are dropped, so the count of lines is that of the content, not
  // height - 2.
  std::vector<std::string> lines(int width = 90, int height = 30) {
    return inner_lines(draw(width, height));
  }
  // Runs of inner line `i` (0 is the first line inside the border).
  std::vector<Styled> line_runs(const Buffer& buffer, int i) {
    // Skips the border: one row down, and columns 1 up to but not including the right edge.
    // Neighbouring cells of one style come back as a single run, and an unstyled blank tail yields
    // none.
    return runs(buffer, i + 1, 1, buffer.width() - 1);
  }

  L2Book book{"AAPL"};
  std::size_t depth = 10;
  bool connected = true;
  double volume = 0.0;
  double vwap = 0.0;
  // A limit of 0.0 counts as no price yet, and one such limit is enough to keep the band from
  // being shown.
  double limit_up = 0.0;
  double limit_down = 0.0;
  MetricsSnapshot snapshot{};
  std::optional<CompanyInfo> company;
  bool luld_active = false;
  bool show_luld = false;
  std::string status;
  std::string banner;
};

TEST_F(BookPanel, BorderCarriesTheSymbolAndTheVersion) {
  const Buffer buffer = draw(60, 6);
  // The row adds up to the width of 60: a corner, 14 columns of title, 44 dashes and the other
  // corner.
  EXPECT_EQ(runs(buffer, 0), (std::vector<Styled>{{"┌", gray},
                                                  {" AAPL L2 Book ", bold(Color::White)},
                                                  {repeat("─", 44) + "┐", gray}}));
  // Built from version_text, so a new version number does not break the test.
  const std::string version = " v" + std::string(version_text) + " ";
  const auto bottom = runs(buffer, 5);
  // Fatal on purpose, since the next checks index into the runs: the left border, the version and
  // the corner.
  ASSERT_EQ(bottom.size(), 3u);
  EXPECT_EQ(bottom[1], (Styled{version, fg(Color::DarkGray)}));
  EXPECT_EQ(bottom[2], (Styled{"┘", gray})) << "the version is right-aligned";
}

TEST_F(BookPanel, ConnectedWithAnEmptyBookWaitsAndShowsAnEmptyLadder) {
  const Buffer buffer = draw();
  EXPECT_THAT(inner_lines(buffer), ElementsAre(" AAPL L2 | Waiting for data...", "", kHeader,
                                               kSeparator, "", kReminder));
  EXPECT_EQ(line_runs(buffer, 0),
            (std::vector<Styled>{{" AAPL L2 | Waiting for data...", bold(Color::White)}}));
  EXPECT_EQ(line_runs(buffer, 2), (std::vector<Styled>{{kHeader, gray}}));
  EXPECT_EQ(line_runs(buffer, 3), (std::vector<Styled>{{kSeparator, gray}}));
}

// A level left in the book must not make a lost connection look live: the title gives up depth,
// spread and update count, while the metrics line still depends only on the book having a level.
TEST_F(BookPanel, DisconnectedWinsOverTheBookWhoseMetricsStillShow) {
  connected = false;
  book.apply_update(row(Side::Bid, 0, 10.00, 100));
  const auto shown = lines();
  EXPECT_EQ(shown[0], " AAPL L2 | DISCONNECTED");
  EXPECT_THAT(shown[1], StartsWith(" Pressure: "));
}

// The two full cases lie on either side of one dollar: 0.015 is written as $0.0150 and 1.50 as
// $1.50. With one side missing there is no spread to compute, so the title shows two dashes.
TEST_F(BookPanel, LiveTitleWritesTheSpreadWithTwoOrFourDecimals) {
  struct Case {
    std::optional<double> bid;
    std::optional<double> ask;
    const char* title;
  };
  const Case cases[] = {
      {10.00, 10.015, " AAPL L2 | Depth: 10 | Spread: $0.0150 | Updates: 2"},
      {10.00, 11.50, " AAPL L2 | Depth: 10 | Spread: $1.50 | Updates: 2"},
      {10.00, std::nullopt, " AAPL L2 | Depth: 10 | Spread: -- | Updates: 1"},
      {std::nullopt, 0.25, " AAPL L2 | Depth: 10 | Spread: -- | Updates: 1"},
  };
  for (const auto& c : cases) {
    // A new book also restarts the update count; otherwise the second case would show 4 updates
    // instead of 2.
    book = L2Book("AAPL");
    if (c.bid) book.apply_update(row(Side::Bid, 0, *c.bid, 100));
    if (c.ask) book.apply_update(row(Side::Ask, 0, *c.ask, 100));
    EXPECT_EQ(lines()[0], c.title);
  }
}

TEST_F(BookPanel, LadderRowsHaveRightAlignedBidsBarsTowardThePriceAndLeftAlignedAsks) {
  book.apply_update(row(Side::Bid, 0, 10.00, 1000));
  book.apply_update(row(Side::Bid, 1, 9.99, 150));
  book.apply_update(row(Side::Ask, 0, 10.01, 300));
  const Buffer buffer = draw();
  const auto shown = inner_lines(buffer);
  // Title, metrics, blank, header, separator, two ladder rows, blank and reminder make nine. The
  // row count follows the longer side, here the two bids.
  ASSERT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown[3], kHeader);
  EXPECT_EQ(shown[4], kSeparator);
  // 150 of 1000 is 1.5 bars, rounded up to 2; the largest level fills all 10.
  EXPECT_EQ(line_runs(buffer, 5),
            (std::vector<Styled>{{"     1000 " + repeat("█", 10), green},
                                 {"    10.00", white},
                                 {" │ ", gray},
                                 {"10.01    ", white},
                                 {"███" + std::string(8, ' ') + "300     ", red}}));
  EXPECT_EQ(
      line_runs(buffer, 6),
      (std::vector<Styled>{
          {"      150 " + std::string(8, ' ') + "██", green}, {"     9.99", white}, {" │ ", gray}}))
      << "no ask level: the ask side is blank";
  // The same row as text: its last run ends in a blank after │, which inner_lines cuts off.
  EXPECT_EQ(shown[6], "      150         ██     9.99 │");
  EXPECT_EQ(shown[7], "");
  EXPECT_EQ(shown[8], kReminder);
}

// The blank bid half keeps the ask columns in place. The only size, 40, is also the largest, so
// its bar is full, and a price below one dollar gets four decimals.
TEST_F(BookPanel, AsksOnlyLeaveTwentyNineBlanksOnTheBidSide) {
  book.apply_update(row(Side::Ask, 0, 0.5, 40));
  const auto shown = lines();
  EXPECT_EQ(shown[5], kNoSide + " │ 0.5000   " + repeat("█", 10) + " 40");
}

// Rows of equal price merge into one level, so 300 and 100 at 10.00 become a level of 400. A level
// with a single maker gets no maker lines. The total of 13 is five lines above the ladder, two
// levels with two maker lines each, a blank and the reminder.
TEST_F(BookPanel, MakerLinesFollowARowWithSeveralMakersOnEitherSide) {
  book.apply_update(row(Side::Bid, 0, 10.00, 300, "A"));
  book.apply_update(row(Side::Bid, 1, 10.00, 100, "B"));
  book.apply_update(row(Side::Ask, 0, 10.02, 50, "NSDQ"));
  book.apply_update(row(Side::Bid, 2, 9.98, 80, "C"));
  book.apply_update(row(Side::Ask, 1, 10.03, 200, "X"));
  book.apply_update(row(Side::Ask, 2, 10.03, 70, ""));
  const Buffer buffer = draw();
  const auto shown = inner_lines(buffer);
  ASSERT_EQ(shown.size(), 13u);
  EXPECT_THAT(shown[5], StartsWith("      400 "));
  // Ten columns of size, six of the padded tag and 13 blanks make the same 29 columns as a ladder
  // half.
  EXPECT_EQ(shown[6], "      300 [A   ]" + std::string(13, ' ') + " │");
  EXPECT_EQ(shown[7], "      100 [B   ]" + std::string(13, ' ') + " │");
  EXPECT_EQ(line_runs(buffer, 6),
            (std::vector<Styled>{{"      300 [A   ]" + std::string(13, ' ') + " │ ", gray}}));
  EXPECT_THAT(shown[8], StartsWith("       80 ")) << "one maker on each side: no maker lines";
  EXPECT_EQ(shown[9], kNoSide + " │ " + std::string(14, ' ') + "[X   ] 200");
  EXPECT_EQ(shown[10], kNoSide + " │ " + std::string(14, ' ') + "[L1  ] 70")
      << "a maker without a name is shown as L1";
  EXPECT_EQ(shown[11], "");
}

// The first draw has only the metrics line as an extra; the second turns on the others to pin
// their order. Both use the same book, so the difference comes from the fields alone.
TEST_F(BookPanel, InformationLinesAppearInOrderOnlyWhenTheyHaveSomethingToSay) {
  book.apply_update(row(Side::Bid, 0, 10.00, 100));
  EXPECT_THAT(lines(), ElementsAre(StartsWith(" AAPL L2 | Depth"), StartsWith(" Pressure: "), "",
                                   kHeader, kSeparator, StartsWith("      100"), "", kReminder));

  status = "no market depth permissions";
  company = CompanyInfo{"Acme Corp", "Technology", "Software"};
  volume = 45210;
  vwap = 10.5;
  // luld_active stays false and both limits stay zero, so the line can only say that it is
  // connecting.
  show_luld = true;
  const Buffer buffer = draw();
  EXPECT_THAT(inner_lines(buffer),
              ElementsAre(StartsWith(" AAPL L2 | Depth"), " ⚠ Depth: no market depth permissions",
                          " Acme Corp | Technology / Software", StartsWith(" Pressure: "),
                          " Vol: 45K  VWAP: 10.50", " LULD: connecting...", "", kHeader, kSeparator,
                          StartsWith("      100"), "", kReminder));
  EXPECT_EQ(line_runs(buffer, 1),
            (std::vector<Styled>{{" ⚠ Depth: no market depth permissions", yellow}}));
  EXPECT_EQ(line_runs(buffer, 2),
            (std::vector<Styled>{{" Acme Corp", yellow}, {" | Technology / Software", gray}}));
  EXPECT_EQ(
      line_runs(buffer, 4),
      (std::vector<Styled>{{" Vol: ", gray}, {"45K", cyan}, {"  VWAP: ", gray}, {"10.50", cyan}}));
  EXPECT_EQ(line_runs(buffer, 5), (std::vector<Styled>{{" LULD: connecting...", gray}}));

  company = CompanyInfo{"Acme Corp", "", ""};
  EXPECT_EQ(lines()[2], " Acme Corp") << "no industry or category: the name alone";
}

TEST_F(BookPanel, AnAlertBannerStandsUnderTheTitleAndPushesTheRestDown) {
  book.apply_update(row(Side::Bid, 0, 10.00, 100));
  banner = "AAPL price>=10 at 10.00";
  status = "no market depth permissions";
  const Buffer buffer = draw();
  EXPECT_THAT(inner_lines(buffer),
              ElementsAre(StartsWith(" AAPL L2 | Depth"), " ALERT  AAPL price>=10 at 10.00",
                          " ⚠ Depth: no market depth permissions", StartsWith(" Pressure: "), "",
                          kHeader, kSeparator, StartsWith("      100"), "", kReminder));
  EXPECT_EQ(line_runs(buffer, 1),
            (std::vector<Styled>{{" ALERT ", term::Style{Color::Yellow, true, true}},
                                 {" AAPL price>=10 at 10.00", bold(Color::Yellow)}}));
}

TEST_F(BookPanel, MetricsLineColoursEachFigureBySign) {
  // A level is needed because an empty book has no metrics line at all; its side and size do not
  // matter to the figures, which come from the snapshot.
  book.apply_update(row(Side::Ask, 0, 10.00, 100));
  snapshot = MetricsSnapshot{.z = 0.3,
                             .ratio = 1.25,
                             .cum100 = 2.5,
                             .cum20 = -0.4,
                             .cum5 = 0.0,
                             .ticks_up = 3,
                             .ticks_down = 1};
  EXPECT_EQ(line_runs(draw(), 1), (std::vector<Styled>{{" Pressure: ", gray},
                                                       {"1.25", green},
                                                       {"  Z: ", gray},
                                                       {"+0.30", white},
                                                       {"  Cum100/20/5: ", gray},
                                                       {"+2.5", green},
                                                       {"/", gray},
                                                       {"-0.4", red},
                                                       {"/", gray},
                                                       {"+0.0", white},
                                                       {"  Ticks: ", gray},
                                                       {"3", green},
                                                       {"/", gray},
                                                       {"1", red}}));

  struct Case {
    std::optional<double> z;
    double ratio;
    Styled z_run;
    Styled ratio_run;
  };
  // The ratio is coloured against 1, not 0. Z needs to pass 0.5 in either direction: 0.6 is green
  // and -0.6 red, but exactly 0.5 or -0.5 stays white. A missing Z is two white dashes.
  const Case cases[] = {
      {0.6, 0.8, {"+0.60", green}, {"0.80", red}},
      {-0.6, 1.0, {"-0.60", red}, {"1.00", white}},
      {0.5, 1.0, {"+0.50", white}, {"1.00", white}},
      {-0.5, 1.0, {"-0.50", white}, {"1.00", white}},
      {std::nullopt, 1.0, {"--", white}, {"1.00", white}},
  };
  for (const auto& c : cases) {
    snapshot = MetricsSnapshot{.z = c.z, .ratio = c.ratio};
    const auto line = line_runs(draw(), 1);
    // Labels and figures alternate, so the ratio is run 1 and Z is run 3; the check keeps both
    // indexes in range.
    ASSERT_GE(line.size(), 4u);
    EXPECT_EQ(line[1], c.ratio_run);
    EXPECT_EQ(line[3], c.z_run);
  }
}

// One figure other than zero is enough to show the line, so a VWAP of 10 brings a volume of 0 with
// it. Thousands lose their fraction, 45,210 becoming 45K, while millions keep one decimal.
TEST_F(BookPanel, VolumeIsShortenedAndHiddenWhileBothFiguresAreZero) {
  struct Case {
    double volume;
    double vwap;
    const char* line;
  };
  const Case cases[] = {
      {2'500'000, 12.5, " Vol: 2.5M  VWAP: 12.50"},
      {45'210, 0.5, " Vol: 45K  VWAP: 0.5000"},
      {999, 3, " Vol: 999  VWAP: 3.00"},
      {0, 10, " Vol: 0  VWAP: 10.00"},
      {0, 0, ""},  // hidden: the empty line before the ladder comes next
  };
  for (const auto& c : cases) {
    volume = c.volume;
    vwap = c.vwap;
    // With an empty book there is no metrics line, so the volume follows the title directly at
    // index 1.
    EXPECT_EQ(lines()[1], c.line) << c.volume;
  }
}

// The band needs three things at once: show_luld, luld_active and two limits other than zero. If
// only show_luld holds, the line says it is connecting; without show_luld even a complete band
// stays hidden.
TEST_F(BookPanel, LuldLineShowsTheBandOnlyWhileActiveWithBothPrices) {
  struct Case {
    bool show;
    bool active;
    double up;
    double down;
    std::vector<Styled> line;
  };
  const std::vector<Styled> connecting{{" LULD: connecting...", gray}};
  // What line_runs returns for a blank line, here the one before the ladder that moves up when the
  // LULD line is absent.
  const std::vector<Styled> empty_line{};
  const Case cases[] = {
      {true,
       true,
       10.5,
       9.5,
       {{" LULD: ", gray}, {"▲10.50", magenta}, {" / ", gray}, {"▼9.50", magenta}}},
      {true,
       true,
       0.95,
       0.85,
       {{" LULD: ", gray}, {"▲0.9500", magenta}, {" / ", gray}, {"▼0.8500", magenta}}},
      {true, true, 10.5, 0.0, connecting},
      {true, false, 10.5, 9.5, connecting},
      {false, true, 10.5, 9.5, empty_line},
  };
  for (const auto& c : cases) {
    show_luld = c.show;
    luld_active = c.active;
    limit_up = c.up;
    limit_down = c.down;
    EXPECT_EQ(line_runs(draw(), 1), c.line) << c.show << c.active << c.up << c.down;
  }
}

// A tall drawing serves as the reference, and smaller ones must be its beginning. This catches a
// layout that rearranges or drops lines to fit. The second bid row at each price adds another
// maker, so maker lines take part in the cut too.
TEST_F(BookPanel, ShortOrNarrowPanelsShowTheTopOfTheSameLinesCutAtTheBorder) {
  for (int i = 0; i < 30; ++i) {
    book.apply_update(row(Side::Bid, i, 50.0 - i * 0.01, 100 + i, "M" + std::to_string(i % 3)));
    book.apply_update(row(Side::Bid, 100 + i, 50.0 - i * 0.01, 90, "N"));
    book.apply_update(row(Side::Ask, i, 50.01 + i * 0.01, 200 + i));
  }
  depth = 30;
  const auto tall = lines(90, 200);
  // Makes sure the reference is longer than the 38 inner lines of the tallest cut panel, so the
  // cut really happens.
  ASSERT_GT(tall.size(), 60u);
  EXPECT_EQ(tall.back(), kReminder);
  for (const int height : {3, 8, 20, 40}) {
    const auto shown = lines(90, height);
    // Not an equality, because a panel cut just after a blank line loses that line in inner_lines.
    ASSERT_LE(shown.size(), static_cast<std::size_t>(height - 2));
    for (std::size_t i = 0; i < shown.size(); ++i)
      EXPECT_EQ(shown[i], tall[i]) << height << ":" << i;
  }
  const auto narrow = lines(20, 12);
  ASSERT_EQ(narrow.size(), 10u);
  // The 18 inner columns end with the blank after "Depth:", which is trimmed, leaving 17.
  EXPECT_EQ(narrow[0], " AAPL L2 | Depth:");
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    // Measured in columns, not bytes, since the box and bar characters take several bytes each in
    // UTF-8.
    EXPECT_LE(term::utf8::width(narrow[i]), 18u);
    EXPECT_THAT(tall[i], StartsWith(narrow[i]));
  }
}

}  // namespace
}  // namespace ladderscope::tui
