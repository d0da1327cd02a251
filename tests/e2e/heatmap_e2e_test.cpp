// The heatmap in the real program against relay-sim on loopback, read back with capture-pane:
// m puts it in the chart's place over the T&S panel, and m again gives the usual right column
// back. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "e2e/viewer_fixture.hpp"

namespace ladderscope::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Whether the first line shows `title` as the top of the right column's panel.
bool tops_the_right_column(const std::string& screen, const std::string& title) {
  const std::string first = screen.substr(0, screen.find('\n'));
  return first.find(title) != std::string::npos;
}

TEST_F(ViewerAgainstRelaySim, TheHeatmapTakesTheChartsPlaceAndGivesItBack) {
  start_sim();
  // 24-bit colours, as a modern terminal announces them.
  viewer_env_ = "COLORTERM=truecolor";
  start_viewer(relay_url(sim_->port()), "MCSW", "");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(tops_the_right_column(pane_->screen(), "┌ T&S ")) << pane_->screen();

  pane_->send_keys("m");
  ASSERT_TRUE(pane_->shows_within("┌ Heatmap 1s 0.01 ")) << pane_->screen();
  // Columns fill in as the seconds go by: heat, the best prices and the scales.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string screen = pane_->screen();
        return screen.find("▀") != std::string::npos && screen.find(" bid ") != std::string::npos;
      },
      slack * 10s))
      << pane_->screen();
  std::string screen = pane_->screen();
  EXPECT_TRUE(tops_the_right_column(screen, "┌ Heatmap ")) << screen;
  EXPECT_THAT(screen, HasSubstr("┌ T&S "));
  std::cout << "heatmap on:\n" << screen << std::endl;

  // A shorter interval cuts the history anew.
  pane_->send_keys(",");
  ASSERT_TRUE(pane_->shows_within("┌ Heatmap 500ms ")) << pane_->screen();

  pane_->send_keys("m");
  ASSERT_TRUE(eventually([&] { return tops_the_right_column(pane_->screen(), "┌ T&S "); }))
      << pane_->screen();
  EXPECT_THAT(pane_->screen(), Not(HasSubstr("Heatmap")));
  EXPECT_THAT(pane_->screen(), Not(HasSubstr("▀")));
  quit_and_expect_terminal_back();
}

}  // namespace
}  // namespace ladderscope::testing
