/*
 * Draws the pop-ups of the terminal UI (key help, settings form, symbol and alert prompts) into
 * in-memory buffers and compares the cells with what a user should see. The usual path is to call
 * a render function, find the pop-up by its corner glyphs, and read its inside back as text lines
 * or styled runs, so that place, wording and colour are checked apart. Screens start blank or
 * filled with a marker character that exposes cells left uncleared. Each test builds its own
 * buffers, so the tests share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/rect.hpp"
#include "tui/tui.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

using term::bold;
using term::Buffer;
using term::Color;
using term::fg;
using term::Rect;
using ::testing::ElementsAre;
using testing::repeat;
using testing::runs;
using ::testing::StartsWith;
using testing::Styled;
using testing::text;

// Foreground-only styles for the expected runs. Pop-up titles are bold and are compared with
// bold(...) instead, so a title that lost its weight would not match these.
constexpr term::Style gray = fg(Color::Gray);
constexpr term::Style white = fg(Color::White);
constexpr term::Style yellow = fg(Color::Yellow);
constexpr term::Style cyan = fg(Color::Cyan);
constexpr term::Style dark_gray = fg(Color::DarkGray);

// A screen full of panel content, so that a pop-up that does not clear shows it.
Buffer busy_screen(int width, int height) {
  // The filler '#' must not occur in any pop-up text drawn over it, because the clamping test
  // takes every '#' cell as one the pop-up did not touch.
  Buffer buffer(width, height);
  for (int y = 0; y < height; ++y) buffer.set_string(0, y, std::string(width, '#'), fg(Color::Red));
  return buffer;
}

// The rectangle the pop-up took: its top-left corner and size, found from its border.
Rect popup_area(const Buffer& buffer) {
  // Rows are scanned from the top and each from the left, so the first "┌" met is the pop-up's
  // corner as long as nothing else on the screen draws one.
  for (int y = 0; y < buffer.height(); ++y)
    for (int x = 0; x < buffer.width(); ++x)
      if (buffer.at(x, y).symbol() == "┌") {
        // If the right border was cut off, the scan stops at the screen's width, one past the last
        // column. A pop-up clamped to 30 columns at x 0 is then reported 31 wide, so the width is
        // only meaningful when "┐" is on the screen.
        int right = x;
        while (right < buffer.width() && buffer.at(right, y).symbol() != "┐") ++right;
        int bottom = y;
        while (bottom < buffer.height() && buffer.at(x, bottom).symbol() != "└") ++bottom;
        // Both scans stop on the border cell itself, so one is added to count it: corners at
        // columns 13 and 86 give a width of 74.
        return Rect{x, y, right - x + 1, bottom - y + 1};
      }
  // No corner found. The empty rectangle is what the 80x24 test checks for before it looks at any
  // cell.
  return Rect{};
}

// Inner lines of the pop-up at `area`, trailing blanks dropped.
std::vector<std::string> popup_lines(const Buffer& buffer, const Rect& area) {
  // Only the rows between the two borders are taken, so a pop-up of height 21 gives 19 lines, and
  // index i in the result is screen row area.y + 1 + i.
  std::vector<std::string> out;
  for (int y = area.y + 1; y < area.bottom() - 1; ++y)
    out.push_back(text(buffer, y, area.x + 1, area.right() - 1));
  return out;
}

// Sizes are constant per pop-up and the position follows from the screen: help is 74x21, so on
// 100x40 it starts at x (100 - 74) / 2 = 13 and y (40 - 21) / 2 = 9, rounded down. On a smaller
// screen the start stops at 0 instead of going negative.
TEST(Overlays, PopupsAreCentredAndClampedToTheScreen) {
  struct Case {
    const char* name;
    int width;
    int height;
    // The width may be larger than the screen, as in the 37x15 case. It is never compared
    // directly, only cut to the screen further down.
    Rect expected;
  };
  const Case cases[] = {
      {"help", 100, 40, {13, 9, 74, 21}},      {"help", 30, 40, {0, 9, 30, 21}},
      {"help", 37, 15, {0, 0, 74, 15}},        {"help", 80, 24, {3, 1, 74, 21}},
      {"settings", 100, 40, {18, 11, 64, 17}}, {"settings", 64, 10, {0, 0, 64, 10}},
      {"symbol", 80, 24, {23, 10, 34, 3}},     {"symbol", 33, 2, {0, 0, 33, 2}},
  };
  for (const auto& c : cases) {
    Buffer buffer = busy_screen(c.width, c.height);
    const std::string name = c.name;
    // The names pick the render function. A case with another name would draw nothing and fail on
    // its position, since popup_area would find no corner.
    if (name == "help") render_help(buffer);
    if (name == "settings") render_settings(buffer, Settings{});
    if (name == "symbol") render_symbol_input(buffer, "");
    const Rect area = popup_area(buffer);
    // A clamped pop-up loses its right border; measure it from what is left of the screen.
    EXPECT_EQ(area.x, c.expected.x) << c.name << " " << c.width << "x" << c.height;
    EXPECT_EQ(area.y, c.expected.y) << c.name << " " << c.width << "x" << c.height;
    EXPECT_EQ(area.height, c.expected.height) << c.name << " " << c.width << "x" << c.height;
    // Everything inside is cleared or drawn; everything outside is untouched.
    const Rect drawn{c.expected.x, c.expected.y, std::min(c.expected.width, c.width - c.expected.x),
                     c.expected.height};
    // Each cell is checked both ways: a '#' inside means the pop-up did not clear it, and a
    // missing '#' outside means it drew beyond its edge. The cut width keeps the 74-wide rectangle
    // on a 37-column screen at 37.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const bool inside = x >= drawn.x && x < drawn.right() && y >= drawn.y && y < drawn.bottom();
        // ASSERT rather than EXPECT ends the test at the first wrong cell. One misplaced pop-up
        // would otherwise report up to 4000 cells on the 100x40 screen.
        ASSERT_EQ(buffer.at(x, y).symbol() == "#", !inside)
            << c.name << " " << c.width << "x" << c.height << " at " << x << "," << y;
      }
  }
}

// Inner lines of the pop-up at `area` between inner columns `from` and `to`.
std::vector<std::string> column_lines(const Buffer& buffer, const Rect& area, int from, int to) {
  // The columns count from the first cell inside the left border, and `to` is exclusive. With
  // area.x 13, inner column 34 is screen column 13 + 1 + 34 = 48.
  std::vector<std::string> out;
  for (int y = area.y + 1; y < area.bottom() - 1; ++y)
    out.push_back(text(buffer, y, area.x + 1 + from, area.x + 1 + to));
  return out;
}

// The inside is 72 columns wide: 34 for the left list and 38 for the right. The 15 lines on the
// right set the height: one blank, 15 keys, a blank, the close line and a blank make 19, and the
// borders bring it to 21.
TEST(Overlays, HelpListsTheFirstKeysLeftTheAddedOnesRightAndTheCloseLineBelowBoth) {
  Buffer buffer = busy_screen(100, 40);
  render_help(buffer);
  const Rect area{13, 9, 74, 21};
  EXPECT_EQ(popup_area(buffer), area);
  // The title takes 13 cells, so 1 + 13 + 59 + 1 fills the whole width of 74.
  EXPECT_EQ(runs(buffer, area.y, area.x, area.right()),
            (std::vector<Styled>{
                {"┌", cyan}, {" Keybindings ", bold(Color::Cyan)}, {repeat("─", 59) + "┐", cyan}}));
  EXPECT_THAT(column_lines(buffer, area, 0, 34),
              ElementsAre("", "  /  s    Change symbol", "  +  =    Increase depth",
                          "  -       Decrease depth", "  l       Toggle LULD bands",
                          "  c       Toggle price chart", "  o       Settings",
                          "  ?  h    This help", "  q       Quit", "", "", "", "", "", "", "", "",
                          "    Press any key to close", ""));
  EXPECT_THAT(column_lines(buffer, area, 34, 72),
              ElementsAre("", "  v       Cumulative sizes", "  j  k    Level cursor down / up",
                          "  ↓  ↑    Level cursor down / up", "  ←  →    Cursor to bids / asks",
                          "  Esc     Remove level cursor", "  w       Mark large orders",
                          "  d       Show size changes", "  f       Filter prints by size",
                          "  a       Aggressor colours, delta", "  !       Add an alert",
                          "  m       Depth heatmap", "  ,  .    Heatmap interval / 2, x 2",
                          "  g       Heatmap price step", "  p       Volume at price",
                          "  u       Keep views for start-up", "", "", ""));
  // The keys' colour covers the indent and the padded key column, 2 + 4 cells, whatever the key's
  // own length. The gap before the description already has the description's style.
  EXPECT_EQ(runs(buffer, area.y + 4, area.x + 1, area.x + 35),
            (std::vector<Styled>{{"  -   ", cyan}, {"    Decrease depth", white}}));
  EXPECT_EQ(runs(buffer, area.y + 2, area.x + 35, area.right() - 1),
            (std::vector<Styled>{{"  v   ", cyan}, {"    Cumulative sizes", white}}));
  // The close line is the last but one inside, three rows above the exclusive bottom edge. Column
  // 5 is its first letter, after the border and four blanks.
  EXPECT_EQ(buffer.style_at(area.x + 5, area.bottom() - 3), gray);
}

// The whole pop-up, borders and all, on the smallest terminal it is meant for, with the close
// line as its last words.
TEST(Overlays, HelpFitsWholeIn80By24) {
  Buffer buffer = busy_screen(80, 24);
  render_help(buffer);
  const Rect area = popup_area(buffer);
  ASSERT_FALSE(area.empty());
  // 78 by 22 leaves at least one free column and row on every side of an 80x24 screen.
  EXPECT_LE(area.width, 78);
  EXPECT_LE(area.height, 22);
  EXPECT_EQ(buffer.at(area.right() - 1, area.y).symbol(), "┐");
  EXPECT_EQ(buffer.at(area.right() - 1, area.bottom() - 1).symbol(), "┘");
  // The blank line under the close line is dropped first, so that the last words are compared
  // whatever the padding below them.
  std::vector<std::string> lines = popup_lines(buffer, area);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "    Press any key to close");
}

// Rebound keys take the place of the old ones; an unbound action keeps its line without keys,
// and keys too many for the column are cut, so the pop-up stays whole in 80x24.
TEST(Overlays, HelpListsTheKeysBound) {
  // One bad key name makes the whole resolution fail, even though the other two entries are valid.
  const auto keys = resolve_bindings({
      {"cursor_down", {"n", "Down", "Ctrl-n"}, 1},
      {"cursor_up", {"e"}, 2},
      {"help", {"F1x"}, 3},
  });
  EXPECT_FALSE(keys.ok()) << "F1x is no key";
  // The entries cover the different cases: several keys for one action, a single key, no key at
  // all, more keys than fit, and a named key that is wider than the one it replaces.
  const auto bound = resolve_bindings({
      {"cursor_down", {"n", "Down", "Ctrl-n"}, 1},
      {"cursor_up", {"e"}, 2},
      {"help", {}, 3},
      {"symbol", {"S", "Backspace", "Enter", "Tab"}, 4},
      {"heat_interval_longer", {"Space"}, 5},
  });
  // Must stop here on failure, since the result is dereferenced below. The error is only described
  // when the assertion fails.
  ASSERT_TRUE(bound.ok()) << bound.error().describe();
  Buffer buffer = busy_screen(80, 24);
  render_help(buffer, *bound);
  const Rect area = popup_area(buffer);
  // The widest key pair on the right, "↓  Ctrl-n", takes 9 cells. With the indent of 2, the gap of
  // 4 and the longest description of 25 that makes 40 columns instead of 38, so the pop-up grows
  // from 74 to 76.
  EXPECT_EQ(area, (Rect{2, 1, 76, 21})) << "widened for the added keys";
  // The left list stays 34 wide: its longest description takes 18, which leaves 10 for keys after
  // the indent and gap. "S  Backspace" needs 12, so only the first key is kept, followed by the
  // ellipsis.
  EXPECT_THAT(column_lines(buffer, area, 0, 34),
              ElementsAre("", "  S …           Change symbol", "  +  =          Increase depth",
                          "  -             Decrease depth", "  l             Toggle LULD bands",
                          "  c             Toggle price chart", "  o             Settings",
                          "                This help", "  q             Quit", "", "", "", "", "",
                          "", "", "", "    Press any key to close", ""));
  // The two cursor actions share lines: the first line pairs their first keys, n and e. The up
  // action has no second key here, so the next line holds the two remaining keys of the down
  // action.
  EXPECT_THAT(
      column_lines(buffer, area, 34, 74),
      ElementsAre("", "  v            Cumulative sizes", "  n  e         Level cursor down / up",
                  "  ↓  Ctrl-n    Level cursor down / up", "  ←  →         Cursor to bids / asks",
                  "  Esc          Remove level cursor", "  w            Mark large orders",
                  "  d            Show size changes", "  f            Filter prints by size",
                  "  a            Aggressor colours, delta", "  !            Add an alert",
                  "  m            Depth heatmap", "  ,  Space     Heatmap interval / 2, x 2",
                  "  g            Heatmap price step", "  p            Volume at price",
                  "  u            Keep views for start-up", "", "", ""));

  // However many keys, the pop-up stops at 78 columns and the keys give way.
  const auto many = resolve_bindings({{"walls", {"Backspace", "Enter", "Tab", "BackTab"}, 1}});
  ASSERT_TRUE(many.ok());
  Buffer crowded = busy_screen(80, 24);
  render_help(crowded, *many);
  const Rect widest = popup_area(crowded);
  // The right list now has 76 - 34 = 42 columns. Less indent, gap and the longest description, 11
  // remain for keys, exactly the length of "Backspace …".
  EXPECT_EQ(widest, (Rect{1, 1, 78, 21}));
  EXPECT_EQ(text(crowded, widest.y + 7, widest.x + 35, widest.right() - 1),
            "  Backspace …    Mark large orders");

  // Without a second key on either side, the cursor's second line goes.
  const auto single = resolve_bindings({{"cursor_down", {"j"}, 1}, {"cursor_up", {"k"}, 2}});
  ASSERT_TRUE(single.ok());
  Buffer shorter = busy_screen(80, 24);
  render_help(shorter, *single);
  const Rect smaller = popup_area(shorter);
  // One line fewer in the right list than the default 15, so 21 becomes 20, and the bids / asks
  // line moves up from row 5 to row 4.
  EXPECT_EQ(smaller.height, 20);
  EXPECT_EQ(text(shorter, smaller.y + 4, smaller.x + 35, smaller.x + 73),
            "  ←  →    Cursor to bids / asks");
}

TEST(Overlays, SettingsFormMarksOnlyTheFocusedFieldAndMasksTheKeyElsewhere) {
  // The fields are given by position, in the order of the field:: constants that index them, so a
  // reordered constant would put values under the wrong labels.
  Settings form;
  form.fields = {
      "ws",    "wss://relay.example/api/ws/l2", "quic://relay.example:4433", "127.0.0.1", "30401",
      "s3cr3t"};
  form.focus = field::port;
  Buffer buffer(100, 40);
  render_settings(buffer, form);
  const Rect area{18, 11, 64, 17};
  EXPECT_EQ(
      runs(buffer, area.y, area.x, area.x + 12),
      (std::vector<Styled>{{"┌", yellow}, {" Settings ", bold(Color::Yellow)}, {"─", yellow}}));
  EXPECT_THAT(popup_lines(buffer, area),
              ElementsAre("", "  Protocol   ws  (ws/quic/direct)",
                          "  Remote URL wss://relay.example/api/ws/l2",
                          "  QUIC URL   quic://relay.example:4433", "", "  IBKR Host  127.0.0.1",
                          "  IBKR Port  30401_", "", "  API Key    ******", "",
                          "  Tab: next field   Enter: save   Esc: cancel", "", "", "", ""));
  // Index i matches the index in popup_lines: 1 is the protocol, 6 the port, 8 the key and 10 the
  // line of hints.
  const auto line = [&](int i) {
    return runs(buffer, area.y + 1 + i, area.x + 1, area.right() - 1);
  };
  EXPECT_EQ(line(1),
            (std::vector<Styled>{
                {"  Protocol   ", gray}, {"ws", white}, {"  (ws/quic/direct)", dark_gray}}));
  EXPECT_EQ(line(6), (std::vector<Styled>{{"  IBKR Port  ", gray}, {"30401_", yellow}}));
  EXPECT_EQ(line(8), (std::vector<Styled>{{"  API Key    ", gray}, {"******", white}}));
  EXPECT_EQ(line(10)[0], (Styled{"  Tab: next field   Enter: save   Esc: cancel", dark_gray}));

  // Drawn again over the same buffer, so the old mark behind the port must be cleared as the focus
  // moves. The key is readable only while its field has the focus.
  form.focus = field::api_key;
  render_settings(buffer, form);
  EXPECT_EQ(line(6), (std::vector<Styled>{{"  IBKR Port  ", gray}, {"30401", white}}));
  EXPECT_EQ(line(8), (std::vector<Styled>{{"  API Key    ", gray}, {"s3cr3t_", yellow}}));

  form.focus = field::protocol;
  form.fields[field::api_key] = "ключ";  // one asterisk per character, not per byte
  render_settings(buffer, form);
  // The four Cyrillic letters take eight bytes in UTF-8, so a mask built from the byte length
  // would show eight asterisks.
  EXPECT_EQ(line(8), (std::vector<Styled>{{"  API Key    ", gray}, {"****", white}}));
  EXPECT_EQ(line(1)[1], (Styled{"ws_", yellow}));
}

TEST(Overlays, SymbolPromptShowsTheTextBeforeTheMark) {
  Buffer buffer(80, 24);
  render_symbol_input(buffer, "");
  // Row 11 is the middle of the 34x3 pop-up at (23, 10). The prompt's style covers 11 cells, one
  // blank after the mark included, and the other 21 inner cells keep the default style.
  EXPECT_EQ(runs(buffer, 11, 23, 57),
            (std::vector<Styled>{
                {"│", yellow}, {" Symbol: _ ", white}, {std::string(21, ' '), {}}, {"│", yellow}}));
  render_symbol_input(buffer, "BRK.B");
  EXPECT_EQ(text(buffer, 11, 24, 56), " Symbol: BRK.B_");
  EXPECT_EQ(runs(buffer, 10, 23, 57), (std::vector<Styled>{{"┌", yellow},
                                                           {" Change Symbol ", bold(Color::Yellow)},
                                                           {repeat("─", 17) + "┐", yellow}}));

  Buffer tiny(80, 2);
  render_symbol_input(tiny, "MSFT");
  // Two rows leave no room between the borders, so the prompt and the typed text vanish while the
  // frame stays closed.
  EXPECT_EQ(text(tiny, 0, 23), "┌ Change Symbol " + repeat("─", 17) + "┐");
  EXPECT_EQ(text(tiny, 1, 23), "└" + repeat("─", 32) + "┘") << "only the borders show";
}

TEST(Overlays, AlertPromptShowsTheRuleTheFormsAndWhyARuleWasRefused) {
  Buffer buffer(80, 24);
  render_alert_input(buffer, AlertInput{"price>=412.5", ""});
  const Rect area = popup_area(buffer);
  // Centred on 80x24: (80 - 64) / 2 = 8 and (24 - 6) / 2 = 9. Six rows are the two borders, the
  // rule, two lines of forms and the last line.
  EXPECT_EQ((std::vector<int>{area.x, area.y, area.width, area.height}),
            (std::vector<int>{8, 9, 64, 6}));
  EXPECT_THAT(popup_lines(buffer, area),
              ElementsAre(" Rule: price>=412.5_",
                          StartsWith(" price>=X  price<=X  bid>=X  ask<=X  print>=N  luld<=P%"),
                          StartsWith(" spread>=X   SYMBOL: first keeps it across symbols"),
                          StartsWith(" Enter: add   Esc: cancel")));
  // The reason for the refusal takes the last inner line, where the key hints stood when there was
  // no error. The range ends with the message's 28th cell.
  render_alert_input(buffer, AlertInput{"price>", "unknown alert rule 'price>'"});
  EXPECT_EQ(runs(buffer, area.y + 4, area.x + 1, area.x + 29),
            (std::vector<Styled>{{" unknown alert rule 'price>'", fg(Color::Red)}}));
}

}  // namespace
}  // namespace ladderscope::tui
