/*
 * Checks how saved start-up preferences are found and how they combine with command-line
 * arguments. The fixture gives each loading test a temporary home directory, which is passed to
 * the loader explicitly, so the real home is not consulted. The merging test needs no files: it
 * applies one set of file values to two argument sets, then reads the resulting views back.
 */
#include "app/preferences_setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ladderscope {
namespace {

namespace fs = std::filesystem;

class PreferencesHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the string must be mutable, and it holds the real
    // directory name only after the call succeeds.
    std::string pattern = (fs::temp_directory_path() / "ladderscope-prefs-home.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }
  void write_default(const std::string& text) {
    fs::create_directories(home_ / ".config/ladderscope-tui");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test loads it.
    std::ofstream(home_ / ".config/ladderscope-tui/preferences.toml") << text;
  }
  fs::path home_;
};

TEST_F(PreferencesHome, AMissingDefaultFileIsTheDefaultsButANamedOneMustExist) {
  const auto none = load_user_preferences(Args{}, nullptr, home_.c_str());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->path, home_ / ".config/ladderscope-tui/preferences.toml");
  EXPECT_EQ(none->file.views, prefs::StartViews{});

  Args named;
  named.preferences_file = (home_ / "other.toml").string();
  const auto missing = load_user_preferences(named, nullptr, home_.c_str());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().describe(), (home_ / "other.toml").string() + ": no such file");

  write_default("[views]\nheatmap = true\n");
  const auto found = load_user_preferences(Args{}, nullptr, home_.c_str());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file.views.heatmap, true);
  // XDG_CONFIG_HOME, when set, is where the file is looked for.
  const auto elsewhere = load_user_preferences(Args{}, "/nonexistent-xdg", home_.c_str());
  // The file under home still says heatmap = true, so an unset heatmap below shows there is no
  // fallback to it, and that a missing file here is no error either.
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->file.views.heatmap, std::nullopt);
}

// The command line wins over the file; the file wins over the program's defaults.
TEST(ApplyStartViews, TheCommandLineWinsOverTheFile) {
  prefs::StartViews file;
  file.chart = true;
  file.luld = false;
  file.wall_factor = 6.0;
  file.reconnect = true;
  file.walls = true;

  Args plain;
  apply_start_views(plain, file);
  EXPECT_TRUE(plain.chart);
  EXPECT_FALSE(plain.luld_enabled);
  EXPECT_EQ(plain.wall_factor, 6.0);
  EXPECT_TRUE(plain.reconnect);

  Args given;
  given.luld_enabled = true;
  given.wall_factor = 3.0;
  given.wall_factor_given = true;  // --wall-factor 3 says 3, even where the file says 6
  apply_start_views(given, file);
  EXPECT_TRUE(given.luld_enabled);
  EXPECT_EQ(given.wall_factor, 3.0);

  // walls comes from the file, while cumulative and the heat settings, set by neither source, come
  // back as concrete defaults.
  const prefs::StartViews views = start_views(plain, file);
  EXPECT_EQ(views.walls, true);
  EXPECT_EQ(views.cumulative, false);
  EXPECT_EQ(views.heat_interval_ms, 1000);
  EXPECT_EQ(views.heat_grouping, 1);
  EXPECT_EQ(views.tape_filter, 0);
  EXPECT_EQ(views.wall_factor, 6.0);
  EXPECT_EQ(views.chart, true);
}

}  // namespace
}  // namespace ladderscope
