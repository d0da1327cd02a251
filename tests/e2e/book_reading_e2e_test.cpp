// The book's reading keys in the real program against relay-sim on loopback, read back with
// capture-pane: a market that holds still turns stale, and v, the cursor keys, w and d change
// what the ladder shows. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <string>

#include "e2e/viewer_fixture.hpp"

namespace ladderscope::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ViewerAgainstRelaySim, AFrozenMarketTurnsStaleAndTheReadingKeysChangeTheLadder) {
  // A few steps, then the market holds still: no depth record arrives, the connection stays.
  start_sim({"--market-steps", "20"});
  start_viewer(relay_url(sim_->port()), "MCSW", "");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(pane_->shows_within(" | Stale ", slack * 10s)) << pane_->screen();
  EXPECT_THAT(pane_->screen(), Not(HasSubstr("DISCONNECTED")));
  // The age grows in whole seconds.
  const std::regex age(R"( \| Stale (\d+)s)");
  const auto stale_age = [&]() -> int {
    std::smatch match;
    const std::string screen = pane_->screen();
    return std::regex_search(screen, match, age) ? std::stoi(match[1]) : -1;
  };
  const int first_age = stale_age();
  EXPECT_GE(first_age, 5) << pane_->screen();
  EXPECT_TRUE(eventually([&] { return stale_age() > first_age; }, slack * 3s)) << pane_->screen();

  pane_->send_keys("v");
  ASSERT_TRUE(pane_->shows_within("      Cum  Bar          Price │ Price          Bar  Cum"))
      << pane_->screen();
  pane_->send_keys("j");  // the cursor comes on the best bid
  ASSERT_TRUE(pane_->shows_within(" Bid #1 ")) << pane_->screen();
  pane_->send_keys("Down");
  pane_->send_keys("j");
  ASSERT_TRUE(pane_->shows_within(" Bid #3 ")) << pane_->screen();
  EXPECT_THAT(pane_->screen(), Not(HasSubstr("+/- depth │")));
  pane_->send_keys("Up");
  pane_->send_keys("Right");
  ASSERT_TRUE(pane_->shows_within(" Ask #2 ")) << pane_->screen();
  EXPECT_THAT(pane_->screen(), HasSubstr(" | cum "));
  EXPECT_THAT(pane_->screen(), HasSubstr(" bps"));
  pane_->send_keys("w");
  pane_->send_keys("d");
  std::cout << "every reading on:\n" << pane_->screen() << std::endl;

  pane_->send_keys("Escape");
  ASSERT_TRUE(pane_->shows_within("+/- depth │")) << pane_->screen();
  pane_->send_keys("v");
  ASSERT_TRUE(pane_->shows_within("     Size  Bar          Price")) << pane_->screen();
  quit_and_expect_terminal_back();
}

}  // namespace
}  // namespace ladderscope::testing
