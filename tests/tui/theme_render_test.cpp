// Panels drawn in each theme: the cells that carry a meaning (side, tick, aggressor, change,
// wall, cursor, stale, alert) in the styles each theme gives them, colour or not.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tui/theme.hpp"
#include "tui/tui.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

using term::bold;
using term::Buffer;
using term::Color;
using term::fg;
using term::reversed;
using term::Style;
using testing::row;

// The style of the first cell of `text` in line `y`, looked for from column `from` on.
Style style_of(const Buffer& buffer, int y, std::string_view text, int from = 0) {
  for (int x = from; x < buffer.width(); ++x) {
    std::string here;
    for (int end = x; end < buffer.width() && here.size() < text.size(); ++end)
      here += buffer.at(end, y).symbol();
    if (here.starts_with(text)) return buffer.style_at(x, y);
  }
  ADD_FAILURE() << "no '" << text << "' in: " << testing::text(buffer, y);
  return {};
}

// The first line holding `text`.
int line_of(const Buffer& buffer, std::string_view text) {
  for (int y = 0; y < buffer.height(); ++y)
    if (testing::text(buffer, y).find(text) != std::string::npos) return y;
  ADD_FAILURE() << "no line holds '" << text << "'";
  return 0;
}

Style with(Style style, bool bold_on, bool reverse_on) {
  style.bold = style.bold || bold_on;
  style.reverse = reverse_on;
  return style;
}

// Bids 10.00 x100, 9.99 x200, 9.98 x900 (a wall of two makers); asks 10.01 x300, 10.02 x100;
// a rise of 300 at 9.99 and a fall of 200 at 10.01, the cursor on the second ask, stale for
// 12 s, an alert showing.
Buffer busy_book(const Theme& theme, std::int64_t stale_seconds = 12) {
  L2Book book{"AAPL"};
  book.apply_update(row(Side::Bid, 0, 10.00, 100, "A"));
  book.apply_update(row(Side::Bid, 1, 9.99, 200, "B"));
  book.apply_update(row(Side::Bid, 2, 9.98, 600, "ARCA"));
  book.apply_update(row(Side::Bid, 3, 9.98, 300, "NSDQ"));
  book.apply_update(row(Side::Ask, 0, 10.01, 300, "C"));
  book.apply_update(row(Side::Ask, 1, 10.02, 100, "D"));
  BookView view;
  view.connected = true;
  view.stale_seconds = stale_seconds;
  view.alert_banner = "AAPL price>=10 at 10.01";
  view.walls = true;
  view.wall_factor = 3.0;
  view.changes = true;
  view.bid_changes = {0, 300, 0};
  view.ask_changes = {-200, 0};
  view.cursor = LevelCursor{Side::Ask, 1};
  copy_book(book, 10, view);
  Buffer buffer(90, 30);
  render_book(buffer, buffer.area(), view, theme);
  return buffer;
}

struct BookCase {
  const char* name;
  Theme theme;
  Style title, stale, badge, alert, bid, bar, rise, fall, wall_digits, wall_mark, cursor_price,
      cursor_size;
};

TEST(ThemedBook, EachMeaningInEachTheme) {
  const Color green = term::rgb_color({0, 135, 0});
  const Color red = term::rgb_color({175, 0, 0});
  const Color orange = term::rgb_color({175, 95, 0});
  const Style none{};
  const BookCase cases[] = {
      {"dark", dark_theme(), bold(Color::White), bold(Color::Yellow), reversed(bold(Color::Yellow)),
       bold(Color::Yellow), fg(Color::Green), fg(Color::Green), fg(Color::Green), fg(Color::Red),
       reversed(bold(Color::Green)), bold(Color::Yellow), reversed(fg(Color::White)),
       reversed(fg(Color::Red))},
      {"light", light_theme(), bold(Color::Black), bold(orange), reversed(bold(orange)),
       bold(orange), fg(green), fg(green), fg(green), fg(red), reversed(bold(green)), bold(orange),
       reversed(fg(Color::Black)), reversed(fg(red))},
      // Without colour: rises bold, falls dim, walls bold with reversed digits, the cursor
      // reversed, the warnings bold.
      {"mono", mono_theme(), with(none, true, false), with(none, true, false),
       with(none, true, true), with(none, true, false), none, none, with(none, true, false),
       Style{.dim = true}, with(none, true, true), with(none, true, false), reversed(none),
       reversed(none)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer buffer = busy_book(c.theme);
    EXPECT_EQ(style_of(buffer, 0, "AAPL L2 Book"), c.title);
    EXPECT_EQ(style_of(buffer, 1, "Stale 12s"), c.stale);
    EXPECT_EQ(style_of(buffer, 2, "ALERT"), c.badge);
    EXPECT_EQ(style_of(buffer, 2, "AAPL price"), c.alert);
    const int best = line_of(buffer, "10.00 │");
    EXPECT_EQ(style_of(buffer, best, "100"), c.bid);
    EXPECT_EQ(style_of(buffer, best, "█"), c.bar);
    EXPECT_EQ(style_of(buffer, best + 1, "+300"), c.rise);
    EXPECT_EQ(style_of(buffer, best, "-200"), c.fall);
    EXPECT_EQ(style_of(buffer, best + 2, "900"), c.wall_digits);
    EXPECT_EQ(style_of(buffer, best + 3, "◆"), c.wall_mark);
    EXPECT_EQ(style_of(buffer, best + 1, "10.02"), c.cursor_price);
    EXPECT_EQ(style_of(buffer, best + 1, "100", 40), c.cursor_size);
  }
}

TEST(ThemedBook, VeryStaleInMonoIsReversedAndACursorColourPaintsTheRow) {
  EXPECT_EQ(style_of(busy_book(mono_theme(), 40), 1, "Stale 40s"),
            (Style{.bold = true, .reverse = true}));

  Theme blue_cursor = dark_theme();
  blue_cursor.cursor.fg = Color::Blue;
  const Buffer buffer = busy_book(blue_cursor);
  const int best = line_of(buffer, "10.00 │");
  EXPECT_EQ(style_of(buffer, best + 1, "10.02"), reversed(fg(Color::Blue)));
  EXPECT_EQ(style_of(buffer, best, "10.01"), fg(Color::White)) << "off the cursor";
}

// On the tape, the tick and the aggressor read from attributes alone in mono, and a large
// print stays reversed.
TEST(ThemedTape, TicksAndAggressorsWithoutColour) {
  const std::vector<TradeUpdate> trades{
      {"10:00:01", 10.00, 100, "ARCA", Aggressor::None},
      {"10:00:02", 10.01, 100, "ARCA", Aggressor::Buy},
      {"10:00:03", 10.00, 200, "ARCA", Aggressor::Sell},
      {"10:00:04", 10.00, 20'000, "ARCA", Aggressor::Buy},
  };
  const Style plain{};
  const Style strong{.bold = true};
  const Style faint{.dim = true};
  struct Case {
    const char* name;
    bool aggressor;
    Style first, second, third, fourth;  // from the oldest
  };
  const Case cases[] = {
      {"ticks", false, plain, strong, faint, plain},
      {"aggressors", true, plain, strong, faint, Style{.bold = true, .reverse = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer(40, 12);
    render_trades(buffer, buffer.area(), trades, TapeView{0, c.aggressor, 0}, mono_theme());
    // Newest first from the third line.
    EXPECT_EQ(style_of(buffer, 3, "10:00:04"), c.fourth);
    EXPECT_EQ(style_of(buffer, 4, "10:00:03"), c.third);
    EXPECT_EQ(style_of(buffer, 5, "10:00:02"), c.second);
    EXPECT_EQ(style_of(buffer, 6, "10:00:01"), c.first);
  }
}

// Pop-ups keep their border's colour on the title, bold; in mono only the bold is left.
TEST(ThemedPopups, BordersTitlesFocusAndErrors) {
  Settings form;
  form.focus = field::host;
  const AlertInput refused{"bid>=x", "cannot read 'x'"};
  struct Case {
    const char* name;
    Theme theme;
    Style border, title, focus, error, key;
  };
  const Color orange = term::rgb_color({175, 95, 0});
  const Color blue = term::rgb_color({0, 0, 175});
  const Case cases[] = {
      {"dark", dark_theme(), fg(Color::Yellow), bold(Color::Yellow), fg(Color::Yellow),
       fg(Color::Red), fg(Color::Cyan)},
      {"light", light_theme(), fg(orange), bold(orange), fg(orange),
       fg(term::rgb_color({175, 0, 0})), fg(blue)},
      {"mono", mono_theme(), Style{}, Style{.bold = true}, Style{.bold = true}, Style{.bold = true},
       Style{.bold = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer settings(80, 24);
    render_settings(settings, form, c.theme);
    const int top = line_of(settings, "Settings");
    EXPECT_EQ(style_of(settings, top, "┌"), c.border);
    EXPECT_EQ(style_of(settings, top, "Settings"), c.title);
    EXPECT_EQ(style_of(settings, line_of(settings, "IBKR Host"), "_"), c.focus);
    Buffer alert(80, 24);
    render_alert_input(alert, refused, c.theme);
    EXPECT_EQ(style_of(alert, line_of(alert, "cannot read"), "cannot read"), c.error);
    Buffer help(80, 24);
    render_help(help, c.theme);
    EXPECT_EQ(style_of(help, line_of(help, "Change symbol"), "/"), c.key);
  }
}

}  // namespace
}  // namespace ladderscope::tui
