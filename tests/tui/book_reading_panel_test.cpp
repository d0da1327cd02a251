// The book panel's readings: the stale warning, cumulative sizes, the level cursor and its
// readout, large orders and size changes, each drawn from a view as the frame copies it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tui/frame.hpp"
#include "tui/replay_view.hpp"
#include "tui/tui.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

using term::bold;
using term::Buffer;
using term::Color;
using term::fg;
using term::reversed;
using testing::inner_lines;
using testing::repeat;
using testing::row;
using testing::runs;
using testing::Styled;

// Plain styles, without bold or reverse; a highlighted cell differs from these in its runs.
constexpr term::Style gray = fg(Color::Gray);
constexpr term::Style white = fg(Color::White);
constexpr term::Style green = fg(Color::Green);
constexpr term::Style red = fg(Color::Red);

// Bids 10.00 x100, 9.99 x200, 9.98 x900 (two makers); asks 10.01 x300, 10.02 x100.
class BookReadings : public ::testing::Test {
 protected:
  // The second argument is the row's place in its side, not a level number: rows 2 and 3 share
  // 9.98 and merge into one level of 900. It is the third bid level and the one with maker rows
  // below it.
  BookReadings() {
    book.apply_update(row(Side::Bid, 0, 10.00, 100, "A"));
    book.apply_update(row(Side::Bid, 1, 9.99, 200, "B"));
    book.apply_update(row(Side::Bid, 2, 9.98, 600, "ARCA"));
    book.apply_update(row(Side::Bid, 3, 9.98, 300, "NSDQ"));
    book.apply_update(row(Side::Ask, 0, 10.01, 300, "C"));
    book.apply_update(row(Side::Ask, 1, 10.02, 100, "D"));
    view.connected = true;
  }
  // Copies the book again on each call, so a test can change `book` or the settings in `view` and
  // draw once more. Settings stay in `view` from one draw to the next.
  Buffer draw() {
    copy_book(book, 10, view);
    Buffer buffer(90, 30);
    render_book(buffer, buffer.area(), view);
    return buffer;
  }
  // Runs of inner line `i`.
  static std::vector<Styled> line_runs(const Buffer& buffer, int i) {
    return runs(buffer, i + 1, 1, buffer.width() - 1);
  }
  // Inner lines: 0 title, 1 metrics, 2 blank, 3 header, 4 separator, 5.. ladder rows.
  static constexpr int first_row = 5;

  L2Book book{"AAPL"};
  BookView view;
};

TEST_F(BookReadings, StaleAgeEndsTheLiveTitleInYellowThenRed) {
  struct Case {
    bool connected;
    std::int64_t seconds;
    std::optional<Styled> warning;
  };
  // Pins both sides of the change of colour: 29 seconds is still yellow, 30 is red. Zero means no
  // warning, and a lost connection hides even an age of 40.
  const Case cases[] = {
      {true, 0, std::nullopt},
      {true, 5, Styled{" | Stale 5s", bold(Color::Yellow)}},
      {true, 29, Styled{" | Stale 29s", bold(Color::Yellow)}},
      {true, 30, Styled{" | Stale 30s", bold(Color::Red)}},
      {false, 40, std::nullopt},  // DISCONNECTED keeps its text
  };
  for (const auto& c : cases) {
    view.connected = c.connected;
    view.stale_seconds = c.seconds;
    const auto title = line_runs(draw(), 0);
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(title.front().style, bold(Color::White));
    // The warning has its own style, so it forms a second run; without it the whole title is a
    // single run.
    if (c.warning) {
      ASSERT_EQ(title.size(), 2u) << c.seconds;
      EXPECT_EQ(title.back(), *c.warning);
    } else {
      EXPECT_EQ(title.size(), 1u) << c.seconds;
    }
  }
  // With an empty book the waiting text takes the title, and the age of 12 seconds is not shown
  // although the view is connected.
  view.connected = true;
  view.stale_seconds = 12;
  book = L2Book("AAPL");
  EXPECT_EQ(inner_lines(draw())[0], " AAPL L2 | Waiting for data...");
}

TEST_F(BookReadings, TheFrameTakesTheStaleAgeFromTheNewestDepthRecord) {
  TuiState state = make_state("AAPL", 10, false, false);
  // Time is passed in to copy() as an offset from this moment, so the test needs no sleeping and
  // the limits are exact.
  const auto arrived = std::chrono::steady_clock::now();
  state.market->value.last_depth_at = steady_nanoseconds(arrived);
  FrameBuilder frame;
  struct Case {
    bool connected;
    bool filled;
    std::chrono::milliseconds later;
    std::int64_t stale;
  };
  // An age under five seconds is reported as 0, not as 4, and a longer one is cut to whole
  // seconds: 31500 ms gives 31. Without a connection or without any levels the age is 0 too.
  const Case cases[] = {
      {true, true, std::chrono::milliseconds(4999), 0},
      {true, true, std::chrono::milliseconds(5000), 5},
      {true, true, std::chrono::milliseconds(31500), 31},
      {false, true, std::chrono::milliseconds(9000), 0},
      {true, false, std::chrono::milliseconds(9000), 0},
  };
  for (const auto& c : cases) {
    store_relaxed(state.connected, c.connected);
    {
      std::lock_guard lock(state.market->mutex);
      // Starts each case from an empty book; otherwise the bid of an earlier case would still be
      // there when `filled` is false.
      state.market->value.book = L2Book("AAPL");
      if (c.filled) state.market->value.book.apply_update(row(Side::Bid, 0, 10.0, 100));
    }
    EXPECT_EQ(frame.copy(state, arrived + c.later).book.stale_seconds, c.stale)
        << c.later.count() << " ms";
  }

  // A replay that stands still has nothing due: paused or at its end, nothing is late.
  store_relaxed(state.connected, true);
  {
    std::lock_guard lock(state.market->mutex);
    // The last case left the book empty, which alone would give 0 and hide what the replay flags
    // do.
    state.market->value.book.apply_update(row(Side::Bid, 0, 10.0, 100));
  }
  state.replay = std::make_shared<ReplayControl>();
  const auto later = arrived + std::chrono::seconds(9);
  EXPECT_EQ(frame.copy(state, later).book.stale_seconds, 9) << "playing";
  state.replay->paused = true;
  EXPECT_EQ(frame.copy(state, later).book.stale_seconds, 0) << "paused";
  // Cleared first, so that the 0 below comes from `ended` alone.
  state.replay->paused = false;
  state.replay->ended = true;
  EXPECT_EQ(frame.copy(state, later).book.stale_seconds, 0) << "ended";
}

TEST_F(BookReadings, CumulativeSizesReplaceSizesAndScaleTheBars) {
  view.cumulative = true;
  // Bars are ten cells wide and round up against 1200: 100 gives 0.83, so 1 cell; 300 gives 2.5,
  // so 3; 400 gives 3.3, so 4.
  const Buffer buffer = draw();
  const auto shown = inner_lines(buffer);
  EXPECT_EQ(shown[3], "      Cum  Bar          Price │ Price          Bar  Cum");
  // 100, 300, 1200 on the bids; 300, 400 on the asks; the largest (1200) fills the bar.
  EXPECT_EQ(shown[first_row], "      100 " + std::string(9, ' ') + "█    10.00 │ 10.01    ███" +
                                  std::string(8, ' ') + "300");
  EXPECT_EQ(shown[first_row + 1], "      300 " + std::string(7, ' ') + "███     9.99 │ 10.02    " +
                                      "████" + std::string(7, ' ') + "400");
  EXPECT_EQ(shown[first_row + 2], "     1200 " + repeat("█", 10) + "     9.98 │");
}

TEST_F(BookReadings, TheCursorLevelIsReversedAndTheHintLineReadsItsSweep) {
  view.cursor = LevelCursor{Side::Bid, 1};
  const Buffer buffer = draw();
  const auto shown = inner_lines(buffer);
  // The sweep takes 100 at 10.00 and 200 at 9.99: 2998 dollars over 300 shares, so an average of
  // 9.993 and $3K. The distance is from the middle, 10.005: 1.5 cents below, or 15.0 basis points.
  // Index 1 is shown as #2.
  EXPECT_EQ(shown.back(), " Bid #2 9.99 | size 200 | cum 300 | avg 9.99 | $3K | -1.5¢ -15.0 bps");
  // Only the cursor's half is reversed; the divider and the ask on the same row keep their plain
  // styles.
  EXPECT_EQ(line_runs(buffer, first_row + 1),
            (std::vector<Styled>{{"      200 " + std::string(7, ' ') + "███", reversed(green)},
                                 {"     9.99", reversed(white)},
                                 {" │ ", gray},
                                 {"10.02    ", white},
                                 {"██" + std::string(9, ' ') + "100     ", red}}));

  view.cursor = LevelCursor{Side::Ask, 1};
  EXPECT_EQ(inner_lines(draw()).back(),
            " Ask #2 10.02 | size 100 | cum 400 | avg 10.01 | $4K | +1.5¢ +15.0 bps");
  // The cursor still points at the second ask while that side is now empty, so the readout names
  // the side and gives no numbers.
  book = L2Book("AAPL");
  book.apply_update(row(Side::Bid, 0, 10.00, 100));
  EXPECT_EQ(inner_lines(draw()).back(), " Ask: no levels");
}

TEST_F(BookReadings, CursorMovesClampToTheLevelsShown) {
  using M = CursorMove;
  struct Case {
    std::optional<LevelCursor> from;
    CursorMove move;
    std::optional<LevelCursor> to;
  };
  // The moves run against 5 bids and 2 asks. Without a cursor, up and down both start at the best
  // bid. Changing sides keeps the level number as far as the other side reaches: bid 4 becomes ask
  // 1.
  const Case cases[] = {
      {std::nullopt, M::Down, LevelCursor{Side::Bid, 0}},
      {std::nullopt, M::Up, LevelCursor{Side::Bid, 0}},
      {std::nullopt, M::ToAsks, LevelCursor{Side::Ask, 0}},
      {std::nullopt, M::Away, std::nullopt},
      {LevelCursor{Side::Bid, 1}, M::Down, LevelCursor{Side::Bid, 2}},
      {LevelCursor{Side::Bid, 4}, M::Down, LevelCursor{Side::Bid, 4}},  // the last bid
      {LevelCursor{Side::Bid, 0}, M::Up, LevelCursor{Side::Bid, 0}},
      {LevelCursor{Side::Bid, 4}, M::ToAsks, LevelCursor{Side::Ask, 1}},  // two asks
      {LevelCursor{Side::Ask, 1}, M::ToBids, LevelCursor{Side::Bid, 1}},
      {LevelCursor{Side::Ask, 1}, M::Away, std::nullopt},
  };
  for (const auto& c : cases) {
    // In the failure message 99 stands for no cursor.
    EXPECT_EQ(moved(c.from, c.move, 5, 2), c.to)
        << (c.from ? c.from->index : 99) << " " << static_cast<int>(c.move);
  }
  // The book thins out under the cursor: it stays on the same number until that is gone.
  EXPECT_EQ(clamped(LevelCursor{Side::Bid, 3}, 4, 2), (LevelCursor{Side::Bid, 3}));
  EXPECT_EQ(clamped(LevelCursor{Side::Bid, 3}, 2, 2), (LevelCursor{Side::Bid, 1}));
  // An empty side gives index 0 rather than no cursor, so the cursor keeps its side until levels
  // return.
  EXPECT_EQ(clamped(LevelCursor{Side::Ask, 3}, 2, 0), (LevelCursor{Side::Ask, 0}));
}

TEST_F(BookReadings, LargeOrdersAreBoldWithTheirSizeReversedAndTheirMakerMarked) {
  view.walls = true;
  // The limit is factor times median: 3 × 200 = 600, which 900 passes and 300 does not. With the
  // factor of 5 further down it is 1000, and the same level is drawn plain.
  view.wall_factor = 3.0;  // 900 against a median of 200
  const Buffer buffer = draw();
  const auto strong = bold(Color::Green);
  // The reverse covers the digits alone, so the padding before them and the bar after them are
  // separate runs.
  EXPECT_EQ(line_runs(buffer, first_row + 2),
            (std::vector<Styled>{{"      ", strong},
                                 {"900", reversed(strong)},
                                 {" " + repeat("█", 10), strong},
                                 {"     9.98", bold(Color::White)},
                                 {" │ ", gray}}));
  // The row below the level is its first maker, ARCA with 600 of the 900.
  EXPECT_EQ(inner_lines(buffer)[first_row + 3], "      600 [ARCA]◆" + std::string(12, ' ') + " │");
  EXPECT_EQ(line_runs(buffer, first_row + 3).front().style, bold(Color::Yellow));
  EXPECT_EQ(line_runs(buffer, first_row).front().style, green)
      << "levels under the factor stay plain";

  view.wall_factor = 5.0;
  EXPECT_EQ(line_runs(draw(), first_row + 2).front(),
            (Styled{"      900 " + repeat("█", 10), green}));
}

TEST_F(BookReadings, SizeChangesShowBesideTheSizeInGreenOrRed) {
  view.changes = true;
  // One entry per level, in the order of the ladder. A zero prints nothing, as the first bid
  // shows. The values are set before copy_book(), which has to leave them in place.
  view.bid_changes = {0, 300, 0};
  view.ask_changes = {-200, 0};
  copy_book(book, 10, view);
  Buffer buffer(90, 30);
  render_book(buffer, buffer.area(), view);
  // 200 of 900 is 3 bars; the change takes the room of the filler.
  EXPECT_EQ(line_runs(buffer, first_row + 1),
            (std::vector<Styled>{{"      200 +300   ███", green},
                                 {"     9.99", white},
                                 {" │ ", gray},
                                 {"10.02    ", white},
                                 {"██" + std::string(9, ' ') + "100     ", red}}));
  EXPECT_EQ(inner_lines(buffer)[first_row], "      100 " + std::string(8, ' ') +
                                                "██    10.00 │ 10.01    ████" +
                                                std::string(7, ' ') + "300 -200");
  EXPECT_EQ(line_runs(buffer, first_row).back(),
            (Styled{"████" + std::string(7, ' ') + "300 -200", red}));
}

// The traded volume sits right of the ladder, a bar against the largest shown, the point of
// control marked where it is on screen; the ladder itself is as without it.
TEST_F(BookReadings, TradedVolumeBesideTheLadderWithThePointOfControl) {
  // Has to be drawn before the volume is switched on, as it is the reference for the comparison at
  // the end.
  const Buffer plain = draw();
  view.volume_at_price = true;
  view.bid_traded = {300, 0, 600};
  view.ask_traded = {1200, 50};
  view.control_key = price_key(10.01);
  copy_book(book, 10, view);
  // Wider than the buffer in draw(), to leave room for the volume columns right of the ladder.
  Buffer buffer(120, 30);
  render_book(buffer, buffer.area(), view);
  // One column of border, then the 68 of the ladder.
  const int x = 1 + 68;
  // Here `y` is a buffer row, one more than the inner line: first_row - 1 is the header and
  // first_row + 1 the first level.
  const auto traded = [&](int y) { return testing::text(buffer, y, x, buffer.width() - 1); };
  EXPECT_EQ(traded(first_row - 1), "  Traded bid       Traded ask");
  // Bars are six cells against the largest, 1200, and round up: 300 gives 1.5, so 2 cells; 50
  // gives 0.25, so 1; zero gives none. The mark follows the ask at 10.01, the control price.
  EXPECT_EQ(traded(first_row + 1), "     300 ██          1200 ██████◆");
  EXPECT_EQ(traded(first_row + 2), "       0               50 █");
  EXPECT_EQ(traded(first_row + 3), "     600 ███");
  // The ask part starts 17 columns in, and its mark comes after 8 columns of number, a space and 6
  // of bar.
  EXPECT_EQ(buffer.at(x + 17 + 15, first_row + 1).style(), bold(Color::Yellow));
  // The buffers differ in width, so just the first 68 columns are compared, on every row.
  for (int y = 0; y < 30; ++y)
    EXPECT_EQ(testing::text(buffer, y, 0, 68), testing::text(plain, y, 0, 68)) << y;
}

}  // namespace
}  // namespace ladderscope::tui
