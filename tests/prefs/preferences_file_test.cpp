/*
 * Checks where the preferences file is looked for, and how it is loaded from and saved to a real
 * disk. PreferencesDir gives each test its own temporary directory and removes it afterwards.
 * Tests write a file there, call load_preferences or save_views, then read the bytes back, so a
 * refused save can be shown to have changed nothing.
 */
#include "prefs/preferences_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ladderscope::prefs {
namespace {

namespace fs = std::filesystem;

class PreferencesDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ladderscope-prefs-test.XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real name only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(path) << text;
    return path;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

// A relative or empty first argument is passed over for the home directory; without a usable home
// there is no path.
TEST(DefaultPreferencesPath, XdgConfigHomeWhenAbsoluteElseHome) {
  EXPECT_EQ(default_preferences_path("/x/cfg", "/home/u"),
            fs::path("/x/cfg/ladderscope-tui/preferences.toml"));
  EXPECT_EQ(default_preferences_path("relative", "/home/u"),
            fs::path("/home/u/.config/ladderscope-tui/preferences.toml"));
  EXPECT_EQ(default_preferences_path("", "/home/u"),
            fs::path("/home/u/.config/ladderscope-tui/preferences.toml"));
  EXPECT_EQ(default_preferences_path(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(default_preferences_path(nullptr, ""), std::nullopt);
}

TEST_F(PreferencesDir, AMissingFileIsNoneAndABadOneNamesPathAndLine) {
  const auto missing = load_preferences(dir_ / "none.toml");
  // Two layers: the load itself succeeded, and what it holds is empty, so a missing file is not an
  // error.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  const fs::path bad = write("bad.toml", "[views]\nchart = yes\n");
  const auto refused = load_preferences(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().describe().rfind(bad.string() + " line 2: ", 0), 0u)
      << refused.error().describe();

  const auto directory = load_preferences(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().describe(), dir_.string() + ": it is not a regular file");

  const fs::path fifo = dir_ / "fifo";
  // Opening a fifo for reading normally blocks until a writer comes, so a careless load would hang
  // here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(load_preferences(fifo));  // refused at once, never waited on
}

TEST_F(PreferencesDir, SavingCreatesAWholeFileOrEditsTheViewsOfAnExistingOne) {
  PreferencesListing listing;
  listing.theme = "dark";
  listing.themes = {"dark"};
  listing.keys = {{"quit", {"q"}}};
  StartViews views;
  views.chart = true;
  views.heatmap = false;

  // Neither parent directory exists yet; saving has to create both.
  const fs::path fresh = dir_ / "new" / "dir" / "preferences.toml";
  ASSERT_TRUE(save_views(fresh, views, listing));
  const auto loaded = load_preferences(fresh);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->views.chart, true);
  EXPECT_EQ((*loaded)->keys.size(), 1u);

  const fs::path mine = write("mine.toml", "# keep me\n[views]\nchart = false\n");
  ::chmod(mine.c_str(), 0640);
  // Only the views that are set get written: chart is replaced where it stands, heatmap is added,
  // and the comment and the 0640 mode survive.
  ASSERT_TRUE(save_views(mine, views, listing));
  EXPECT_EQ(read(mine), "# keep me\n[views]\nchart = true\nheatmap = false\n");
  struct stat status {};
  ASSERT_EQ(::stat(mine.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // A name with more text after ".toml." would be a temporary file left behind by saving.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().string().find(".toml."), std::string::npos) << entry.path();
  }
}

TEST_F(PreferencesDir, SavingNeverGoesThroughALinkNorHalfWritesAFileItCannotEdit) {
  StartViews views;
  views.chart = true;
  const fs::path target = write("target.toml", "[views]\nchart = false\n");
  const fs::path link = dir_ / "link.toml";
  fs::create_symlink(target, link);
  EXPECT_FALSE(save_views(link, views, {}));
  EXPECT_EQ(read(target), "[views]\nchart = false\n");
  EXPECT_TRUE(fs::is_symlink(link));

  // The dotted key leaves no [views] table to add chart to, so saving fails and the bytes stay as
  // they were.
  const fs::path odd = write("odd.toml", "views.walls = true\n");
  EXPECT_FALSE(save_views(odd, views, {}));
  EXPECT_EQ(read(odd), "views.walls = true\n");
}

}  // namespace
}  // namespace ladderscope::prefs
