// A preferences file in the real program against relay-sim on loopback: it turns two views on
// at the start, selects the light theme and rebinds quit; the save key writes the views back
// into the file with its other lines kept. Skipped without tmux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "e2e/viewer_fixture.hpp"

namespace ladderscope::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The foreground colours a styled capture sets, as SGR parameters ("33", "97", "38;5;21" ...).
std::vector<std::string> foregrounds(const std::string& styled) {
  std::vector<std::string> found;
  static const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(styled.begin(), styled.end(), sgr);
       it != std::sregex_iterator(); ++it) {
    std::string params = (*it)[1];
    std::size_t start = 0;
    while (start <= params.size()) {
      const std::size_t end = std::min(params.find(';', start), params.size());
      const std::string code = params.substr(start, end - start);
      if (code == "38") {  // an extended colour: keep it whole
        found.push_back(params.substr(start));
        break;
      }
      if ((code.size() == 2 && (code[0] == '3' || code[0] == '9') && code[1] != '8' &&
           code[1] != '9')) {
        found.push_back(code);
      }
      start = end + 1;
    }
  }
  return found;
}

TEST_F(ViewerAgainstRelaySim, APreferencesFileSetsViewsThemeAndKeysAndTheSaveKeyKeepsItsLines) {
  start_sim();
  const fs::path file = dir_ / "home/.config/ladderscope-tui/preferences.toml";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "# my desk\n"
                         "theme = \"light\"\n"
                         "[views]\n"
                         "heatmap = true   # the history first\n"
                         "cumulative = true\n"
                         "[keys]\n"
                         "quit = \"x\"\n";
  start_viewer(relay_url(sim_->port()), "MCSW", "");
  ASSERT_TRUE(live("MCSW")) << pane_->screen();
  ASSERT_TRUE(pane_->shows_within("┌ Heatmap ")) << pane_->screen();
  EXPECT_TRUE(pane_->shows("Cum  Bar")) << pane_->screen();

  // Light: readable on white, so never yellow or white letters.
  const auto colours = foregrounds(pane_->styled_screen());
  EXPECT_FALSE(colours.empty());
  for (const std::string bright : {"33", "37", "93", "97"}) {
    EXPECT_THAT(colours, Not(::testing::Contains(bright))) << pane_->styled_screen();
  }

  // q is no longer quit, and the help shows x in its place.
  pane_->send_keys("q");
  pane_->send_keys("?");
  ASSERT_TRUE(pane_->shows_within("Press any key to close")) << pane_->screen();
  EXPECT_FALSE(fs::exists(dir_ / "status"));
  EXPECT_THAT(pane_->screen(), HasSubstr("  x "));
  pane_->send_keys("Enter");  // any key closes the help; Esc would run into the next key

  // The views as they are now go back into the file; every other line stays.
  pane_->send_keys("m");
  pane_->send_keys("u");
  ASSERT_TRUE(eventually([&] { return slurp(file).find("heatmap = false") != std::string::npos; }))
      << slurp(file) << pane_->screen();
  const std::string saved = slurp(file);
  EXPECT_THAT(saved, HasSubstr("# my desk\ntheme = \"light\"\n[views]\n"
                               "heatmap = false   # the history first\ncumulative = true\n"));
  EXPECT_THAT(saved, HasSubstr("[keys]\nquit = \"x\"\n"));

  pane_->send_keys("x");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "status"); })) << pane_->screen();
  EXPECT_EQ(slurp(dir_ / "status"), "0\n");
  EXPECT_FALSE(pane_->alternate_screen());
}

}  // namespace
}  // namespace ladderscope::testing
