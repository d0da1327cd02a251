// The replay's keys and title: only while replaying, and Normal mode keeps its keys otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tui/keys.hpp"
#include "tui/replay_view.hpp"

namespace ladderscope::tui {
namespace {

using term::KeyEvent;
using term::Mod;

TEST(ReplayTitle, ShowsSpeedOrPauseTheRecordedTimeTheEndAndANotice) {
  const char* saved = std::getenv("TZ");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ReplayControl control;
  EXPECT_EQ(replay_title(control), " | REPLAY 1x");
  control.speed = 4;
  // The fraction tells cutting from rounding: the clock reads 22:13:20, where rounding .999 up
  // would give 22:13:21. The text is compared as it stands, so the zone is set to UTC first.
  control.played_unix_ns = 1'700'000'000'999'000'000;  // 2023-11-14 22:13:20.999 UTC
  EXPECT_EQ(replay_title(control), " | REPLAY 4x 22:13:20");
  control.paused = true;
  // The pause takes the speed's place and leaves the clock; the speed itself is kept, and 4x is
  // back once the pause is lifted.
  EXPECT_EQ(replay_title(control), " | REPLAY PAUSED 22:13:20");
  control.paused = false;
  control.ended = true;
  control.set_notice("No recording of ZZZ");
  EXPECT_EQ(replay_title(control), " | REPLAY 4x 22:13:20 | End of replay | No recording of ZZZ");
  if (saved) {
    ::setenv("TZ", saved, 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(ReplayKeys, SpaceAndAnglesSteerTheReplayAndAreUnboundOtherwise) {
  ReplayControl control;
  EXPECT_TRUE(replay_key(control, KeyEvent::character(U' ')));
  EXPECT_TRUE(control.paused);
  EXPECT_TRUE(replay_key(control, KeyEvent::character(U' ')));
  EXPECT_FALSE(control.paused);
  // Each press doubles the speed, 1 to 2 to 4, and `<` halves it again.
  EXPECT_TRUE(replay_key(control, KeyEvent::character(U'>')));
  EXPECT_TRUE(replay_key(control, KeyEvent::character(U'>')));
  EXPECT_EQ(control.speed, 4.0);
  EXPECT_TRUE(replay_key(control, KeyEvent::character(U'<')));
  EXPECT_EQ(control.speed, 2.0);
  // A false return means the key is not the replay's and changes nothing. Modifiers count: Alt
  // with `>` is another key than `>`.
  for (const KeyEvent& other : {KeyEvent::character(U'q'), KeyEvent::character(U'>', Mod::Alt),
                                KeyEvent::of(term::Key::Enter)}) {
    EXPECT_FALSE(replay_key(control, other));
  }
  EXPECT_EQ(control.speed, 2.0);

  // Without a replay, Normal mode has nothing on these keys.
  const KeyContext context{.depth = 10, .max_depth = 20, .opening_form = {}};
  for (const char32_t ch : {U' ', U'>', U'<'}) {
    const KeyResult result = handle_key(Normal{}, KeyEvent::character(ch), context);
    EXPECT_EQ(result.mode, Mode(Normal{}));
    EXPECT_EQ(result.effect, KeyEffect(NoEffect{}));
  }
}

TEST(ReplayKeys, FollowTheBindings) {
  // Moving the pause to P frees the space bar, and giving `>` to the chart takes it from the
  // replay, although no entry names the speed keys.
  const auto keys = resolve_bindings({{"replay_pause", {"P"}, 1}, {"chart", {">"}, 2}});
  ASSERT_TRUE(keys.ok()) << keys.error().describe();
  ReplayControl control;
  EXPECT_TRUE(replay_key(control, KeyEvent::character(U'P'), *keys));
  EXPECT_TRUE(control.paused);
  EXPECT_FALSE(replay_key(control, KeyEvent::character(U' '), *keys));
  EXPECT_FALSE(replay_key(control, KeyEvent::character(U'>'), *keys)) << "> is the chart's now";
  EXPECT_EQ(control.speed, 1.0);
  EXPECT_TRUE(replay_key(control, KeyEvent::character(U'<'), *keys));
  EXPECT_TRUE(control.paused);
  // `<` keeps its default binding and goes below normal speed, 1 to 0.5, without ending the pause.
  EXPECT_EQ(control.speed, 0.5);
}

TEST(ReplayKeys, ASwitchStaysInTheRecordingOrBecomesANotice) {
  ReplayControl control;
  control.symbols = {"ABAT", "NBLX"};
  KeyEffect recorded = Leave{SwitchSymbol{"NBLX"}};
  // The effect is edited in place: a recorded symbol passes unchanged and leaves no notice.
  keep_to_recorded(control, recorded);
  EXPECT_EQ(recorded, KeyEffect(Leave{SwitchSymbol{"NBLX"}}));
  EXPECT_EQ(control.notice(), "");

  KeyEffect missing = Leave{SwitchSymbol{"ZZZ"}};
  keep_to_recorded(control, missing);
  // The switch is dropped altogether, so the session stays on its symbol and only the notice tells
  // why.
  EXPECT_EQ(missing, KeyEffect(NoEffect{}));
  EXPECT_EQ(control.notice(), "No recording of ZZZ");

  // Only a symbol switch is held to the recorded list; leaving for another reason goes through.
  KeyEffect quit = Leave{Quit{}};
  keep_to_recorded(control, quit);
  EXPECT_EQ(quit, KeyEffect(Leave{Quit{}}));
}

}  // namespace
}  // namespace ladderscope::tui
