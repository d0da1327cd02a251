// The replay's speed steps and the --speed text.
#include <gtest/gtest.h>

#include <optional>

#include "replay/replay_control.hpp"

namespace ladderscope::replay {
namespace {

// Runs a table of start speeds through both step functions, then checks the text form in each
// direction.
TEST(ReplaySpeed, StepsDoubleAndHalveWithinTheirBoundsThroughMax) {
  struct Step {
    double from, faster, slower;
  };
  // Max sits one step above 64, and 3 shows that a speed between the usual steps is still just
  // doubled or halved.
  for (const Step& step :
       {Step{1, 2, 0.5}, Step{0.25, 0.5, 0.25}, Step{32, 64, 16}, Step{64, max_speed, 32},
        Step{max_speed, max_speed, 64}, Step{3, 6, 1.5}}) {
    EXPECT_EQ(faster(step.from), step.faster) << step.from;
    EXPECT_EQ(slower(step.from), step.slower) << step.from;
  }
  EXPECT_EQ(speed_text(0.25), "0.25x");
  EXPECT_EQ(speed_text(4), "4x");
  EXPECT_EQ(speed_text(max_speed), "max");
  EXPECT_EQ(parse_speed("max"), max_speed);
  EXPECT_EQ(parse_speed("0.25"), 0.25);
  EXPECT_EQ(parse_speed("64"), 64.0);
  // 0.2 and 65 fall just outside 0.25 to 64; nan compares false with both bounds, so a plain
  // below-or-above test would let it through.
  for (const char* bad : {"0.2", "65", "", "2x", "MAX", "nan", "-1"}) {
    EXPECT_EQ(parse_speed(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace ladderscope::replay
