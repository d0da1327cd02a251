// Where a click on the book lands: the layout found from the view, checked against what the
// panel draws, and the clicks it turns into cursor positions.
#include "tui/book_layout.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "term/block.hpp"
#include "tui/frame.hpp"
#include "tui/text_format.hpp"
#include "tui/tui.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

using term::Buffer;
using term::Rect;
using testing::row;
using testing::text;

// Each maker gets half of `size`, however many there are, so maker sizes need not add up to the
// level: three makers at 100 hold 50 each.
AggregatedLevel level(double price, std::int64_t size, std::vector<std::string> makers = {}) {
  AggregatedLevel out{price, size, {}};
  for (const auto& maker : makers) out.makers.emplace_back(maker, size / 2);
  return out;
}

// Prices step a cent away from a best bid of 10.00 and a best ask of 10.01, best level first. The
// counts are kept equal to the vector sizes; ladder(0, 0) gives a connected but empty book.
BookView ladder(std::size_t bids, std::size_t asks) {
  BookView view;
  view.connected = true;
  for (std::size_t i = 0; i < bids; ++i) view.bids.push_back(level(10.00 - 0.01 * i, 100));
  for (std::size_t i = 0; i < asks; ++i) view.asks.push_back(level(10.01 + 0.01 * i, 200));
  view.bid_count = bids;
  view.ask_count = asks;
  return view;
}

// The rows where the drawn panel shows a level's price in its place: the bid's right-aligned
// before the middle, the ask's just after it.
std::vector<int> rows_showing_prices(const Buffer& buffer, const Rect& area, const BookView& view) {
  std::vector<int> rows;
  const Rect inner = term::Block::inner(area);
  // Index of the level still looked for. It moves on only after a match, so maker rows between two
  // levels are passed over and the result stays in level order.
  std::size_t next = 0;
  for (int y = inner.y; y < inner.bottom(); ++y) {
    const std::size_t rows_of_levels = std::max(view.bids.size(), view.asks.size());
    if (next >= rows_of_levels) break;
    // The size check comes first, so a side that has run out of levels is not indexed.
    const bool bid =
        next < view.bids.size() && text(buffer, y, inner.x + 21, inner.x + 29) ==
                                       fmt::format("{:>8}", price_text(view.bids[next].price));
    const bool ask = next < view.asks.size() && text(buffer, y, inner.x + 32, inner.x + 40) ==
                                                    price_text(view.asks[next].price);
    // One side is enough: with 6 bids and 2 asks, the last four levels are found by the bid alone.
    if (bid || ask) {
      rows.push_back(y);
      ++next;
    }
  }
  return rows;
}

TEST(BookLayout, FindsTheLevelRowsThePanelDraws) {
  struct Case {
    const char* name;
    BookView view;
    Rect area;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", ladder(4, 4), {0, 0, 78, 30}});
  cases.push_back({"more_bids", ladder(6, 2), {3, 2, 78, 30}});
  // Puts extra lines above the ladder, so the layout has to count the same lines as the drawing
  // does.
  BookView busy = ladder(3, 5);
  busy.alert_banner = "AAPL price>=10 at 10.01";
  busy.depth_status = "limited";
  busy.company = CompanyInfo{};
  busy.volume = 1000;
  busy.show_luld = true;
  cases.push_back({"every_line_above", busy, {0, 1, 90, 40}});
  BookView makers = ladder(4, 4);
  // A level takes as many maker rows as its longer side: 3 for the first, 4 for the third. In the
  // 30-row panel the levels therefore sit at rows 6, 10, 11 and 16.
  makers.bids[0] = level(10.00, 100, {"ARCA", "NSDQ", "EDGX"});
  makers.asks[0] = level(10.01, 100, {"ARCA", "NSDQ"});
  makers.asks[2] = level(10.03, 100, {"ARCA", "NSDQ", "BATS", "IEX"});
  cases.push_back({"makers_between", makers, {0, 0, 78, 30}});
  cases.push_back({"cut_by_the_panel", makers, {0, 0, 78, 14}});
  cases.push_back({"empty", ladder(0, 0), {0, 0, 78, 30}});
  for (const auto& c : cases) {
    Buffer buffer(c.area.right() + 2, c.area.bottom() + 2);
    render_book(buffer, c.area, c.view);
    const BookLayout layout = book_layout(c.area, c.view);
    EXPECT_EQ(layout.level_rows, rows_showing_prices(buffer, c.area, c.view)) << c.name;
  }
  // Two empty lists would also compare equal, so one count is fixed here. A height of 14 leaves
  // rows 1 to 12 inside the border: the levels at 6, 10 and 11 fit, the one at 16 does not.
  const BookLayout cut = book_layout({0, 0, 78, 14}, makers);
  EXPECT_EQ(cut.level_rows.size(), 3u) << "the panel's bottom cuts the ladder";
}

TEST(BookLayout, AClickOnALevelRowsHalfIsThatLevel) {
  BookView view = ladder(3, 2);
  view.bids[1] = level(9.99, 100, {"ARCA", "NSDQ"});
  const Rect area{0, 0, 78, 30};
  const BookLayout layout = book_layout(area, view);
  // Title, metrics, blank, header, separator; level 0 at row 6, makers at 8 and 9.
  ASSERT_EQ(layout.level_rows, (std::vector<int>{6, 7, 10}));
  struct Case {
    int column;
    int row;
    std::optional<LevelCursor> cursor;
  };
  // Columns 1 to 29 are the bid half, 30 to 32 the divider, 33 to 68 the ask half. The halves
  // share a level's row, but a click counts only where that side has the level.
  const Case cases[] = {
      {1, 6, LevelCursor{Side::Bid, 0}},
      {29, 7, LevelCursor{Side::Bid, 1}},
      {33, 6, LevelCursor{Side::Ask, 0}},
      {68, 7, LevelCursor{Side::Ask, 1}},
      {33, 10, std::nullopt},  // no third ask
      {5, 10, LevelCursor{Side::Bid, 2}},
      {30, 6, std::nullopt},  // the middle
      {32, 6, std::nullopt},
      {0, 6, std::nullopt},   // the border
      {69, 6, std::nullopt},  // traded volume's place
      {5, 8, std::nullopt},   // makers
      {5, 5, std::nullopt},   // the separator
      {5, 11, std::nullopt},
      {-1, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_at(layout, c.column, c.row), c.cursor) << c.column << "," << c.row;
  }
}

class MouseOverTheFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(state.market->mutex);
    for (int i = 0; i < 4; ++i) {
      state.market->value.book.apply_update(row(Side::Bid, i, 10.00 - 0.01 * i, 100));
      state.market->value.book.apply_update(row(Side::Ask, i, 10.01 + 0.01 * i, 100));
    }
  }
  // The buffer is thrown away; the draw matters for what `frame` keeps from it, which later mouse
  // events are measured against.
  void draw() {
    Buffer buffer(100, 30);
    frame.draw(state, Normal{}, buffer);
  }
  void event(term::Key key, std::uint16_t column, std::uint16_t row) {
    frame.mouse(term::KeyEvent::mouse(key, column, row));
  }

  // GoogleTest builds a new fixture for each test, so `frame` starts undrawn and without a cursor.
  TuiState state = make_state("AAPL", 10, false, false);
  FrameBuilder frame;
};

TEST_F(MouseOverTheFrame, TheWheelOverTheBookMovesTheCursorAndAClickPutsItOnALevel) {
  using term::Key;
  draw();  // the book is 65 of 100 columns; its level rows start at row 6
  // With no cursor yet, the first wheel step lands on the best bid instead of moving past it. The
  // wheel counts over the whole panel, border and empty rows included; column 64 is its last.
  event(Key::WheelDown, 10, 20);
  EXPECT_EQ(frame.cursor(), (LevelCursor{Side::Bid, 0}));
  event(Key::WheelDown, 64, 29);
  EXPECT_EQ(frame.cursor(), (LevelCursor{Side::Bid, 1}));
  event(Key::WheelUp, 0, 0);
  EXPECT_EQ(frame.cursor(), (LevelCursor{Side::Bid, 0}));
  event(Key::WheelDown, 65, 10);  // over the tape
  EXPECT_EQ(frame.cursor(), (LevelCursor{Side::Bid, 0}));

  // Level i is at row 6 + i here, as no level has maker rows: row 8 is level 2, and column 40 is
  // in the ask half.
  event(Key::Click, 40, 8);
  EXPECT_EQ(frame.cursor(), (LevelCursor{Side::Ask, 2}));
  event(Key::Click, 80, 8);  // a row of the tape
  EXPECT_EQ(frame.cursor(), (LevelCursor{Side::Ask, 2}));
  event(Key::Click, 10, 3);  // above the ladder
  EXPECT_EQ(frame.cursor(), (LevelCursor{Side::Ask, 2}));
  event(Key::Click, 10, 9);
  EXPECT_EQ(frame.cursor(), (LevelCursor{Side::Bid, 3}));
}

// No draw() comes first, so there is no panel position to compare with, and even the wheel leaves
// the cursor unset.
TEST_F(MouseOverTheFrame, NothingIsHitBeforeAFrameIsDrawn) {
  frame.mouse(term::KeyEvent::mouse(term::Key::Click, 10, 6));
  frame.mouse(term::KeyEvent::mouse(term::Key::WheelDown, 10, 6));
  EXPECT_EQ(frame.cursor(), std::nullopt);
}

}  // namespace
}  // namespace ladderscope::tui
