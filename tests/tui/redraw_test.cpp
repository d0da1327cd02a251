// When the UI paints: the pacer's deadlines, what counts as a change worth a frame, and the
// wake signal the forwarding tasks raise.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "async/wake_signal.hpp"
#include "tui/change_stamp.hpp"
#include "tui/frame_pacer.hpp"
#include "tui/replay_view.hpp"
#include "tui_test_support.hpp"

namespace ladderscope::tui {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;
using testing::row;

// Long enough that a deadline set by the tick can't be mistaken for one set by the frame gap.
constexpr Clock::duration tick = 100ms;
constexpr Clock::duration gap = FramePacer::min_gap;

// The pacer is handed every time point, so the test never sleeps and the limits can be probed to
// the millisecond. The deadline is the last look plus the tick, or sooner after a request, but
// then not before the last paint plus the gap.
TEST(FramePacer, ChecksAtOnceThenEveryTickAndSoonAfterARequestButNotFasterThan60PerSecond) {
  const Clock::time_point t0 = Clock::now();
  FramePacer pacer(tick);
  EXPECT_TRUE(pacer.due(t0)) << "the first frame";
  // The second argument tells whether the look led to a paint. Both kinds of look restart the
  // tick, but only a paint restarts the frame gap.
  pacer.checked(t0, true);
  EXPECT_FALSE(pacer.due(t0 + tick - 1ms));
  EXPECT_EQ(pacer.deadline(), t0 + tick) << "nothing asked for: the tick";

  pacer.request();  // right after a paint: waits out the frame gap
  EXPECT_EQ(pacer.deadline(), t0 + gap);
  EXPECT_FALSE(pacer.due(t0 + gap - 1ms));
  EXPECT_TRUE(pacer.due(t0 + gap));
  // A look without a paint also uses up the request. Otherwise the deadline would stay at the gap
  // and the loop would keep looking.
  pacer.checked(t0 + gap, false);
  EXPECT_EQ(pacer.deadline(), t0 + gap + tick) << "the tick counts from the last look";

  pacer.request();  // long after the last paint: at once
  // The last paint is still the one at t0, so the gap is long over. Had the look at t0 + gap
  // counted as a paint, this request would have to wait until t0 + 2 * gap.
  EXPECT_TRUE(pacer.due(t0 + gap + 1ms));

  FramePacer short_tick(5ms);
  short_tick.checked(t0, true);
  short_tick.request();
  // The request may bring the deadline forward but must not push it back: the gap alone would give
  // a later time than the 5 ms tick.
  EXPECT_EQ(short_tick.deadline(), t0 + 5ms) << "a tick shorter than the gap still holds";
}

// Every kind of change a frame can show, each made the way its writer makes it.
struct Change {
  // Also becomes the test's name suffix, so it has to be unique in the list and made only of
  // letters, digits and underscores.
  const char* name;
  std::function<void(TuiState&)> make;
};

// Changes the value under the exclusive lock, as a writer does. A change made without it may go
// unseen, which is why the stale_depth case below relies on the clock.
template <class T, class F>
void write(const SharedGuarded<T>& item, F f) {
  std::lock_guard lock(item->mutex);
  f(item->value);
}

class RedrawCheckTest : public ::testing::TestWithParam<Change> {};

// needs_frame remembers what it saw when it answers, so asking twice in a row is itself the check:
// the first call reports the change and the second must be quiet.
TEST_P(RedrawCheckTest, NothingChangedNeedsNoFrameAndEachChangeNeedsOne) {
  TuiState state = make_state("AAPL", 10, false, false);
  const term::Rect size{0, 0, 100, 30};
  RedrawCheck check;
  EXPECT_TRUE(check.needs_frame(state, Normal{}, size)) << "the first frame";
  EXPECT_FALSE(check.needs_frame(state, Normal{}, size));
  {
    // The braces release the lock before needs_frame is called again.
    ReadLock reading(state.market->mutex);  // a frame's read is not a change
  }
  // Plain settings are compared by value, so a store that leaves the value as it was costs no
  // frame.
  store_relaxed(state.connected, false);  // the same value again
  EXPECT_FALSE(check.needs_frame(state, Normal{}, size));

  GetParam().make(state);
  EXPECT_TRUE(check.needs_frame(state, Normal{}, size)) << GetParam().name;
  EXPECT_FALSE(check.needs_frame(state, Normal{}, size)) << "painted: the same again";
}

// Each entry runs as a test of its own with a new state, so no change can hide behind an earlier
// one. A new item that a frame shows needs an entry here.
INSTANTIATE_TEST_SUITE_P(
    EveryItem, RedrawCheckTest,
    ::testing::Values(
        Change{"book",
               [](TuiState& s) {
                 write(s.market, [](auto& m) { m.book.apply_update(row(Side::Bid, 0, 1.0, 1)); });
               }},
        Change{"trades",
               [](TuiState& s) {
                 write(s.market, [](auto& m) { m.trades.push_back({"10:00:00", 1.0, 1, "X"}); });
               }},
        Change{"volume", [](TuiState& s) { write(s.market, [](auto& m) { m.volume = 5; }); }},
        Change{"vwap", [](TuiState& s) { write(s.market, [](auto& m) { m.vwap = 5; }); }},
        Change{"company",
               [](TuiState& s) {
                 write(s.market, [](auto& m) { m.company = CompanyInfo{"A", "B", "C"}; });
               }},
        Change{"limit_up", [](TuiState& s) { write(s.market, [](auto& m) { m.limit_up = 5; }); }},
        Change{"limit_down",
               [](TuiState& s) { write(s.market, [](auto& m) { m.limit_down = 5; }); }},
        Change{
            "price_history",
            [](TuiState& s) { write(s.market, [](auto& m) { m.price_history.push_back(1.0); }); }},
        Change{"depth_status",
               [](TuiState& s) { write(s.market, [](auto& m) { m.depth_status = "x"; }); }},
        Change{"depth", [](TuiState& s) { store_relaxed(s.depth, std::size_t{11}); }},
        Change{"connected", [](TuiState& s) { store_relaxed(s.connected, true); }},
        Change{"luld_active",
               [](TuiState& s) { write(s.market, [](auto& m) { m.luld_active = true; }); }},
        Change{"band_link", [](TuiState& s) { s.band_link = make_atomic(true); }},
        Change{"show_luld", [](TuiState& s) { store_relaxed(s.show_luld, true); }},
        Change{"show_chart", [](TuiState& s) { store_relaxed(s.show_chart, true); }},
        Change{"cumulative", [](TuiState& s) { store_relaxed(s.toggles.cumulative, true); }},
        Change{"walls", [](TuiState& s) { store_relaxed(s.toggles.walls, true); }},
        Change{"aggressor", [](TuiState& s) { store_relaxed(s.toggles.aggressor, true); }},
        Change{"tape_filter",
               [](TuiState& s) { store_relaxed(s.toggles.tape_filter, std::int64_t{100}); }},
        Change{"tape_delta",
               [](TuiState& s) { write(s.market, [](auto& m) { m.tape_delta = -5; }); }},
        Change{"stale_depth",
               [](TuiState& s) {
                 // Set without a lock: only the clock makes this change show.
                 s.market->value.last_depth_at =
                     steady_nanoseconds(std::chrono::steady_clock::now() - 6s);
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// What the clock and the frame itself change: a stale age that grows, size changes that fade,
// and the level cursor.
TEST(RedrawCheck, TheStaleAgeTheFadingChangesAndTheCursorNeedFrames) {
  TuiState state = make_state("AAPL", 10, false, false);
  const term::Rect size{0, 0, 100, 30};
  const auto t0 = std::chrono::steady_clock::now();
  state.market->value.last_depth_at = steady_nanoseconds(t0);
  // stamp_of takes the time as an argument, so ages can be tested without waiting. Data up to 4
  // seconds old gives the same stamp as new data.
  EXPECT_EQ(stamp_of(state, size, std::nullopt, t0 + 4s), stamp_of(state, size, std::nullopt, t0))
      << "fresh data: the clock alone changes nothing";
  // One second more changes the stamp once the data is late, so the age on the screen keeps
  // counting even though nothing arrives.
  EXPECT_NE(stamp_of(state, size, std::nullopt, t0 + 6s),
            stamp_of(state, size, std::nullopt, t0 + 5s));

  // With 7 seconds since the last depth the data would be late, but a paused replay receives
  // nothing on purpose, so the stamp must stay equal to that at t0.
  state.replay = std::make_shared<ReplayControl>();
  state.replay->paused = true;
  EXPECT_EQ(stamp_of(state, size, std::nullopt, t0 + 7s), stamp_of(state, size, std::nullopt, t0))
      << "a paused replay has nothing late";
  state.replay = nullptr;

  // At 1 second the data is still fresh, so the difference over 150 ms can come only from the
  // fading.
  store_relaxed(state.toggles.changes, true);
  EXPECT_NE(stamp_of(state, size, std::nullopt, t0 + 1s),
            stamp_of(state, size, std::nullopt, t0 + 1s + 150ms));

  // Switches off both things that depend on time, since the following calls are given none. Only
  // the cursor can then explain a new frame.
  store_relaxed(state.toggles.changes, false);
  state.market->value.last_depth_at = 0;
  RedrawCheck check;
  // The first call sets the baseline and the second proves it is quiet. Without both, the result
  // for the cursor would mean nothing.
  ASSERT_TRUE(check.needs_frame(state, Normal{}, size, std::nullopt));
  ASSERT_FALSE(check.needs_frame(state, Normal{}, size, std::nullopt));
  EXPECT_TRUE(check.needs_frame(state, Normal{}, size, LevelCursor{Side::Ask, 2}));
}

TEST(RedrawCheck, ASizeOrAModeChangeNeedsAFrameAndForgettingPaintsAgain) {
  TuiState state = make_state("AAPL", 10, false, false);
  RedrawCheck check;
  const term::Rect size{0, 0, 100, 30};
  ASSERT_TRUE(check.needs_frame(state, Normal{}, size));
  EXPECT_TRUE(check.needs_frame(state, Normal{}, term::Rect{0, 0, 120, 40}));
  // Going back to the first size is a change too, because the comparison is with the last frame
  // and not with any earlier one.
  EXPECT_TRUE(check.needs_frame(state, Normal{}, size));
  EXPECT_TRUE(check.needs_frame(state, Help{}, size));
  EXPECT_TRUE(check.needs_frame(state, SymbolInput{"A"}, size));
  EXPECT_TRUE(check.needs_frame(state, SymbolInput{"AB"}, size)) << "typing changes the prompt";
  EXPECT_FALSE(check.needs_frame(state, SymbolInput{"AB"}, size));
  // Drops the remembered frame, so the next call answers as it does the first time, although
  // state, mode and size are the same.
  check.forget();
  EXPECT_TRUE(check.needs_frame(state, SymbolInput{"AB"}, size));
}

// A timeout of 0 makes poll answer at once, and nothing is read, so asking does not disturb the
// signal.
bool readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) == 1;
}

TEST(WakeSignal, OneWriteWakesUntilLoweredAndLoweringRearms) {
  async::WakeSignal wake;
  ASSERT_GE(wake.fd(), 0);
  EXPECT_FALSE(readable(wake.fd()));
  wake.raise();
  wake.raise();
  wake.raise();
  // Reading the descriptor directly gives the count of writes since it was last emptied, which
  // lower() would discard. Three raises must add up to 1.
  std::uint64_t writes = 0;
  ASSERT_EQ(::read(wake.fd(), &writes, sizeof writes), static_cast<ssize_t>(sizeof writes));
  EXPECT_EQ(writes, 1u) << "raises before a lower cost one write";
  // The direct read emptied the descriptor without lowering the signal, so this raise is still one
  // of a raised signal. The lower() after it must return even when there is nothing to read.
  wake.raise();
  wake.lower();
  EXPECT_FALSE(readable(wake.fd())) << "still raised until lowered, then drained";
  wake.lower();  // nothing raised: nothing to drain
  wake.raise();
  EXPECT_TRUE(readable(wake.fd())) << "re-armed";
}

}  // namespace
}  // namespace ladderscope::tui
