/*
 * Draws frames from a hand-built market state through one frame builder and checks what comes out:
 * the text at given rows and columns, the metrics snapshot, the count of book updates seen and the
 * copied view. State flows one way: a test changes the shared market under its mutex or stores a
 * flag, then draws or copies. The builder keeps memory between frames, namely its tracker and the
 * heatmap's centre, so the order of draws matters within a test. The last test draws while other
 * threads write the same state.
 */
#include "tui/frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/market_state.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

using term::Buffer;
using ::testing::HasSubstr;
using testing::row;
using ::testing::StartsWith;
using testing::text;

class Frame : public ::testing::Test {
 protected:
  // The buffer is new for each call, so text left by an earlier frame can't satisfy a check, while
  // the builder carries over. The default 120x40 fixes the positions the tests read: the right
  // column starts at x 78 and its lower half at y 20.
  Buffer draw(const Mode& mode = Normal{}, int width = 120, int height = 40) {
    Buffer buffer(width, height);
    frame.draw(state, mode, buffer);
    return buffer;
  }
  // Changes the book alone, without session::apply, and takes the lock because a forwarder thread
  // also calls it while frames are drawn.
  void apply(const DepthUpdate& update) {
    std::lock_guard lock(state.market->mutex);
    state.market->value.book.apply_update(update);
  }
  // Calls the tracker `times` more times and tells whether it then has a z-score, which it
  // has from its fifth call on: a way to count the calls the frames made.
  bool z_after_more_calls(int times) {
    MetricsSnapshot last;
    // The inputs are empty because only the number of calls matters. These calls stay counted in
    // the tracker, so later checks in the same test must add them in.
    for (int i = 0; i < times; ++i) last = frame.metrics().update({}, {}, std::nullopt);
    return last.z.has_value();
  }

  TuiState state = make_state("AAPL", 10, false, false);
  // GoogleTest builds a new fixture for each test, so the tracker's calls are counted from zero in
  // each.
  FrameBuilder frame;
};

TEST_F(Frame, WithoutDepthUpdatesTheTrackerIsNeverCalledAndTheSnapshotIsNeutral) {
  for (int i = 0; i < 10; ++i) draw();
  EXPECT_EQ(frame.snapshot(), MetricsSnapshot{});
  EXPECT_EQ(frame.last_seen_count(), 0u);
  // Four calls are one short of the five a z-score needs, so a single call from the ten frames
  // would show.
  EXPECT_FALSE(z_after_more_calls(4)) << "the frames called the tracker";
}

TEST_F(Frame, TheTrackerIsUpdatedOncePerBookChangeNotPerFrame) {
  apply(row(Side::Bid, 0, 10.00, 300));
  apply(row(Side::Ask, 0, 10.01, 100));
  for (int i = 0; i < 10; ++i) draw();
  // The count follows updates to the book, not frames: two rows applied, then ten draws, give 2.
  EXPECT_EQ(frame.last_seen_count(), 2u);
  // A bid of 300 against an ask of 100 gives 3.0, and 0.5 agrees with (300 - 100) / (300 + 100).
  EXPECT_DOUBLE_EQ(frame.snapshot().ratio, 3.0);
  EXPECT_DOUBLE_EQ(frame.snapshot().cum5, 0.5);
  // One call from the frames and three here make four. A second call from the frames would make
  // five and bring a z-score.
  EXPECT_FALSE(z_after_more_calls(3)) << "ten frames of one book state made more than one call";

  apply(row(Side::Ask, 0, 10.01, 300));
  draw();
  draw();
  EXPECT_EQ(frame.last_seen_count(), 3u);
  EXPECT_DOUBLE_EQ(frame.snapshot().ratio, 1.0);
  EXPECT_TRUE(z_after_more_calls(1)) << "1 + 3 + 1 calls, the last one with a z-score";
}

TEST_F(Frame, ReadsTheDisplayDepthAndFlagsOfEveryFrame) {
  // Five bids, 10.00 down to 9.96, are more than the display depth of 2 set below, so the cut
  // after 9.99 can be seen.
  for (int i = 0; i < 5; ++i) apply(row(Side::Bid, i, 10.0 - i * 0.01, 100));
  store_relaxed(state.connected, true);
  store_relaxed(state.depth, std::size_t{2});
  Buffer buffer = draw();
  EXPECT_THAT(text(buffer, 1), HasSubstr(" AAPL L2 | Depth: 2 |"));
  EXPECT_THAT(text(buffer, 7), HasSubstr("     9.99 │")) << "second and last level";
  EXPECT_EQ(text(buffer, 8, 0, 77), "│");

  // The chart takes the top half of the right column when on.
  EXPECT_THAT(text(buffer, 0, 78), StartsWith("┌ T&S ─"));
  store_relaxed(state.show_chart, true);
  buffer = draw();
  EXPECT_THAT(text(buffer, 0, 78), StartsWith("┌ Price ─"));
  EXPECT_THAT(text(buffer, 20, 78), StartsWith("┌ T&S ─"));
  EXPECT_THAT(text(buffer, 1, 78), HasSubstr("Waiting for trades..."));

  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.price_history = {10.0, 10.5};
  }
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.depth_status = "rejected";
  }
  buffer = draw();
  EXPECT_THAT(text(buffer, 1, 78), HasSubstr("10.50"));
  EXPECT_EQ(text(buffer, 2, 0, 77), "│ ⚠ Depth: rejected");

  // A smaller screen lays out again from its own size.
  buffer = draw(Normal{}, 60, 20);
  // The split keeps its proportion: 78 of 120 columns and 39 of 60 are both 65%.
  EXPECT_THAT(text(buffer, 0, 39), StartsWith("┌ Price ─"));
}

// The heatmap takes the chart's place with the chart on or off, follows the mid as it moves
// away, and leaves the usual right column when switched off.
TEST_F(Frame, TheHeatmapTakesTheChartsPlaceAndFollowsTheMid) {
  // Moves both sides of the top of the book under one lock, so the mid never comes from one old
  // and one new price. The history's time is `at_ms` in nanoseconds, which puts the three calls in
  // separate one-second columns without waiting.
  const auto depth = [&](double bid, std::int64_t at_ms) {
    std::lock_guard lock(state.market->mutex);
    const auto now = std::chrono::steady_clock::now();
    session::apply(state.market->value, DepthUpdate{0, "", Operation::Update, Side::Bid, bid, 100},
                   now, at_ms * 1'000'000);
    session::apply(state.market->value,
                   DepthUpdate{0, "", Operation::Update, Side::Ask, bid + 0.01, 100}, now,
                   at_ms * 1'000'000);
  };
  depth(10.00, 0);
  store_relaxed(state.toggles.heatmap, true);
  for (const bool chart : {false, true}) {
    store_relaxed(state.show_chart, chart);
    const Buffer buffer = draw();
    EXPECT_THAT(text(buffer, 0, 78), StartsWith("┌ Heatmap 1s 0.01 ─")) << chart;
    EXPECT_THAT(text(buffer, 20, 78), StartsWith("┌ T&S ─")) << chart;
  }
  // 18 rows, 36 steps: the middle third is 6 steps either side of 10.00.
  EXPECT_EQ(frame.copy(state).heat.centre_step, 1000);
  depth(10.05, 1000);
  // The mid of 10.05 and 10.06 falls in step 1005, 5 from the centre and inside the 6 allowed, so
  // the view holds still.
  EXPECT_EQ(frame.copy(state).heat.centre_step, 1000);
  depth(10.09, 2000);
  // Step 1009 is 9 away, past the 6, so the view centres on it.
  EXPECT_EQ(frame.copy(state).heat.centre_step, 1009);

  store_relaxed(state.toggles.heatmap, false);
  // The loop left the chart on, and it would take the top half again once the heatmap is off.
  store_relaxed(state.show_chart, false);
  EXPECT_THAT(text(draw(), 0, 78), StartsWith("┌ T&S ─"));
}

TEST_F(Frame, DrawsTheOverlayOfTheModeOverThePanels) {
  EXPECT_THAT(text(draw(Help{}), 9), HasSubstr("┌ Keybindings ─"));
  EXPECT_THAT(text(draw(SymbolInput{"MS"}), 19), HasSubstr("│ Symbol: MS_ "));
  Settings form;
  form.fields[field::host] = "h";
  EXPECT_THAT(text(draw(form), 11), HasSubstr("┌ Settings ─"));
  // Drawn after the pop-ups with the same builder, to show that no overlay lingers into a normal
  // frame.
  const Buffer plain = draw(Normal{});
  for (int y = 0; y < plain.height(); ++y) {
    EXPECT_THAT(text(plain, y), ::testing::Not(HasSubstr("Keybindings")));
    EXPECT_THAT(text(plain, y), ::testing::Not(HasSubstr("Symbol:")));
  }
}

// The panels paint from values: a view outlives the state it was copied from and paints the
// same screen as the frame that copied it.
TEST_F(Frame, TheCopiedViewPaintsTheSameScreenWithoutTheSharedState) {
  apply(row(Side::Bid, 0, 10.00, 300));
  apply(row(Side::Ask, 0, 10.01, 100));
  store_relaxed(state.connected, true);
  store_relaxed(state.show_chart, true);
  store_relaxed(state.show_luld, true);
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.trades.push_back({"09:30:01", 10.01, 50, "ARCA"});
  }
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.price_history = {10.0, 10.01};
  }
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.company = CompanyInfo{"Apple Inc.", "Technology", "Computers"};
  }
  const Buffer drawn = draw();
  // Nothing changes between the draw and this copy, so both hold the same values and can be
  // compared cell by cell.
  const FrameView view = frame.copy(state);

  state = make_state("MSFT", 3, false, false);  // the book and lists copied from are gone
  Buffer painted(120, 40);
  render(painted, view);
  EXPECT_EQ(painted, drawn) << ::testing::PrintToString(painted.to_lines());
}

TEST_F(Frame, ReleasesEveryLockAndRunsBesideForwardersWithoutDeadlock) {
  std::atomic<bool> stop{false};
  // Forwarders as the sessions run them: one lock at a time, one update per lock.
  std::vector<std::thread> forwarders;
  forwarders.emplace_back([&] {
    for (int i = 0; !stop; ++i)
      apply(row(i % 2 ? Side::Bid : Side::Ask, i % 20, 10.0 + i % 7 * 0.01, 100 + i % 50));
  });
  forwarders.emplace_back([&] {
    // The inner block frees the mutex before the second lock below takes it again; the same thread
    // locking it twice would hang. The size limits keep the lists from growing for as long as the
    // frames take.
    for (int i = 0; !stop; ++i) {
      {
        std::lock_guard lock(state.market->mutex);
        state.market->value.price_history.push_back(10.0 + i % 9 * 0.01);
        if (state.market->value.price_history.size() > 300)
          state.market->value.price_history.pop_front();
      }
      std::lock_guard lock(state.market->mutex);
      state.market->value.trades.push_back({"t", 10.0, i, "X"});
      if (state.market->value.trades.size() > 200) state.market->value.trades.pop_front();
    }
  });
  forwarders.emplace_back([&] {
    // Each field has its own lock, so a frame may fall between any two of these writes and must
    // cope with the mix.
    for (int i = 0; !stop; ++i) {
      {
        std::lock_guard lock(state.market->mutex);
        state.market->value.volume = i;
      }
      {
        std::lock_guard lock(state.market->mutex);
        state.market->value.vwap = 10.0;
      }
      {
        std::lock_guard lock(state.market->mutex);
        state.market->value.company = CompanyInfo{"Co", "", ""};
      }
      {
        std::lock_guard lock(state.market->mutex);
        state.market->value.limit_up = 11.0;
      }
      {
        std::lock_guard lock(state.market->mutex);
        state.market->value.limit_down = 9.0;
      }
      {
        std::lock_guard lock(state.market->mutex);
        state.market->value.depth_status = i % 2 ? "" : "x";
      }
      {
        std::lock_guard lock(state.market->mutex);
        state.market->value.luld_active = i % 2 == 0;
      }
    }
  });
  store_relaxed(state.show_chart, true);
  store_relaxed(state.show_luld, true);
  // A deadlock would show as a test that never ends, not as a failed expectation.
  for (int i = 0; i < 200; ++i) draw();
  stop = true;
  // The threads use this function's locals and must be joined before it returns. A fatal assertion
  // placed above would return early and destroy running threads, which ends the program.
  for (auto& t : forwarders) t.join();

  // With the forwarders finished, nobody should hold the mutex, so failing to take it means a lock
  // was left behind.
  EXPECT_TRUE(std::unique_lock(state.market->mutex, std::try_to_lock).owns_lock());
}

}  // namespace
}  // namespace ladderscope::tui
