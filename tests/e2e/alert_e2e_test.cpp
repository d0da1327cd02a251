// Alerts in the real program against relay-sim on loopback: a rule given on the command line
// fires on the live tape, the bell byte and the banner reach the terminal, and the alert
// command runs once with the firing in its environment. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "e2e/viewer_fixture.hpp"

namespace ladderscope::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(ViewerAgainstRelaySim, AnAlertRingsShowsItsBannerAndRunsTheCommandOnce) {
  const std::string runs = path("runs.txt");
  const std::string command = path("notify");
  std::ofstream(command) << "#!/bin/sh\necho \"$LADDERSCOPE_ALERT_SYMBOL|$LADDERSCOPE_ALERT_RULE|"
                            "$LADDERSCOPE_ALERT_VALUE\" >> '"
                         << runs << "'\n";
  fs::permissions(command, fs::perms::owner_all);

  start_sim();
  // The first print reaches any price above a cent: the rule fires once and, with the price
  // nowhere near 1.00 again, stays quiet.
  start_viewer(relay_url(sim_->port()), "MCSW",
               "--alert 'MCSW:price>=1' --alert 'print>=99999999' --alert-command " + command);
  const std::string output = path("pane-output");
  pane_->copy_output_to(output);
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(pane_->shows_within(" ALERT  MCSW price>=1 at ", slack * 15s)) << pane_->screen();
  ASSERT_TRUE(eventually([&] { return slurp(output).find('\a') != std::string::npos; }, 5s))
      << "the bell byte reached the terminal";

  ASSERT_TRUE(eventually([&] { return !slurp(runs).empty(); }, slack * 5s));
  EXPECT_THAT(slurp(runs), StartsWith("MCSW|price>=1|"))
      << "symbol, rule and value in its environment";
  EXPECT_THAT(viewer_log(), HasSubstr("INFO ladderscope::alerts: Alert MCSW price>=1 fired at "));

  // The tape read by size and by aggressor beside the banner.
  pane_->send_keys("f");
  pane_->send_keys("a");
  ASSERT_TRUE(pane_->shows_within(" T&S ≥100 Δ ")) << pane_->screen();
  std::cout << "alert banner, filtered tape with aggressor colours:\n"
            << pane_->screen() << std::endl;

  // The banner goes after ten seconds.
  EXPECT_TRUE(eventually([&] { return !pane_->shows(" ALERT "); }, slack * 15s)) << pane_->screen();
  quit_and_expect_terminal_back();

  // Once the program has ended no run can start any more: the rule fired once, and the command
  // ran once for it (a second run, started with the first, has had the banner's ten seconds).
  const std::string log = viewer_log();
  std::size_t firings = 0;
  for (auto at = log.find("Alert MCSW price>=1 fired at "); at != std::string::npos;
       at = log.find("Alert MCSW price>=1 fired at ", at + 1)) {
    ++firings;
  }
  EXPECT_EQ(firings, 1u) << log;
  const std::string ran = slurp(runs);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), '\n'), 1) << "once:\n" << ran;
}

}  // namespace
}  // namespace ladderscope::testing
