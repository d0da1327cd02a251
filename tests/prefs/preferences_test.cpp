/*
 * Checks the text side of preferences, without touching the disk. parse_preferences turns TOML
 * into values and keeps line numbers for later messages, format_preferences prints a listing that
 * must parse back to the same values, and with_views changes the views in an existing text while
 * leaving its other lines alone. Views that are not set stay apart from those set to false:
 * parsing leaves them unset and editing does not write them.
 */
#include "prefs/preferences.hpp"

#include <gtest/gtest.h>

#include <string>

#include "prefs/preferences_text.hpp"

namespace ladderscope::prefs {
namespace {

TEST(ParsePreferences, AFullFileGivesEveryValueWithTheLinesOfThemeAndKeys) {
  const auto parsed = parse_preferences(R"(# mine
theme = "light"
mouse = true

[views]
chart = true
luld = false
cumulative = true
walls = true
wall_factor = 4
size_changes = true
tape_filter = 500
aggressor = true
heatmap = true
heat_interval_ms = 250
heat_grouping = 5
volume_at_price = true
reconnect = true

[colors]
bid = "#00aaff"   # a blue bid
ask = "red"

[keys]
cursor_down = ["j", "Down"]
quit = "x"
)");
  ASSERT_TRUE(parsed) << parsed.error().describe();
  const StartViews& views = parsed->views;
  // The values stand in the order of the struct's members. wall_factor is written as the integer 4
  // and still accepted as 4.0.
  EXPECT_EQ(views,
            (StartViews{true, false, true, true, 4.0, true, 500, true, true, 250, 5, true, true}));
  EXPECT_EQ(parsed->mouse, true);
  EXPECT_EQ(parsed->theme.name, "light");
  EXPECT_EQ(parsed->theme.name_line, 2);
  ASSERT_EQ(parsed->theme.colors.size(), 2u);
  // Colors keep the order of the file; sorted by name, ask would come first.
  EXPECT_EQ(parsed->theme.colors[0].element, "bid");
  EXPECT_EQ(parsed->theme.colors[0].value, "#00aaff");
  EXPECT_EQ(parsed->theme.colors[0].line, 21);
  ASSERT_EQ(parsed->keys.size(), 2u);
  EXPECT_EQ(parsed->keys[0].action, "cursor_down");
  EXPECT_EQ(parsed->keys[0].keys, (std::vector<std::string>{"j", "Down"}));
  EXPECT_EQ(parsed->keys[0].line, 25);
  // A single text is accepted in place of a list and becomes a list of one.
  EXPECT_EQ(parsed->keys[1].keys, (std::vector<std::string>{"x"}));
}

TEST(ParsePreferences, AnEmptyFileLeavesEveryDefault) {
  const auto parsed = parse_preferences("# nothing here\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->views, StartViews{});
  EXPECT_FALSE(parsed->theme.name);
  EXPECT_FALSE(parsed->mouse);
  EXPECT_TRUE(parsed->keys.empty());
}

// Every kind of error names the line it is on.
TEST(ParsePreferences, EveryErrorNamesItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error is the start of the expected message; for syntax errors just the line is fixed, not
  // the wording. inf is a valid TOML number, so the range check has to refuse it, and 1000.0 is a
  // float, so it is no whole number. In the list of keys the line is that of the bad item, 4, not
  // that of quit, 2.
  const Case cases[] = {
      {"theme = \"dark\"\n[views\n", "line 2: "},                // syntax
      {"theme = \"dark\"\ntheme = \"mono\"\n", "line 2: "},      // a key twice
      {"\n\ncolour = \"x\"\n", "line 3: unknown key 'colour'"},  // unknown key
      {"[view]\nchart = true\n", "line 1: unknown key 'view'"},  // unknown table
      {"[views]\nchrt = true\n", "line 2: unknown key 'chrt' in [views]"},
      {"[views]\n\nchart = 1\n", "line 3: views.chart must be true or false"},
      {"[views]\nwall_factor = 0.5\n", "line 2: views.wall_factor must be a number from 1"},
      {"[views]\nwall_factor = inf\n", "line 2: views.wall_factor must be a number from 1"},
      {"[views]\ntape_filter = 300\n", "line 2: views.tape_filter must be 0, 100, 500"},
      {"[views]\nheat_interval_ms = 99\n", "line 2: views.heat_interval_ms must be a whole"},
      {"[views]\nheat_interval_ms = 1000.0\n", "line 2: views.heat_interval_ms must be a whole"},
      {"[views]\nheat_grouping = 3\n", "line 2: views.heat_grouping must be 1, 2, 5, 10 or 25"},
      {"theme = 3\n", "line 1: theme must be a text"},
      {"mouse = \"yes\"\n", "line 1: mouse must be true or false"},
      {"views = 3\n", "line 1: views must be a table"},
      {"[colors]\nbid = 7\n", "line 2: colors.bid must be a text"},
      {"[keys]\nquit = 7\n", "line 2: keys.quit must be a key name or a list"},
      {"[keys]\nquit = [\n  \"q\",\n  7,\n]\n", "line 4: keys.quit must list key names"},
      {"theme = \"\xff\"\n", "line 1: "},  // not UTF-8
  };
  for (const auto& c : cases) {
    const auto parsed = parse_preferences(c.text);
    ASSERT_FALSE(parsed) << c.text;
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the expected text.
    EXPECT_EQ(parsed.error().describe().rfind(c.error, 0), 0u)
        << c.text << " gave " << parsed.error().describe();
  }
}

TEST(ParsePreferences, AnOversizedFileOrDeepNestingIsRefusedNotRead) {
  // One long comment would be valid TOML, so its size, one byte over the limit, is the sole reason
  // to refuse it.
  EXPECT_FALSE(parse_preferences(std::string(max_preferences_bytes + 1, '#')));
  std::string deep = "x = ";
  // A parser that recursed for each bracket could run out of stack; the test needs an error
  // returned, not a crash.
  for (int i = 0; i < 100000; ++i) deep += '[';
  EXPECT_FALSE(parse_preferences(deep));
}

TEST(FormatPreferences, APrintedFileReadsBackAsWhatWasPrinted) {
  PreferencesListing listing;
  listing.theme = "dark";
  listing.themes = {"dark", "light", "mono"};
  listing.elements = {"bid", "ask"};
  listing.colors = {{"bid", "#00ff00"}};
  // Giving each view a value, false and 0 included, shows that such values are printed and not
  // taken for unset.
  listing.views =
      StartViews{false, true, false, false, 3.0, false, 0, false, true, 1000, 1, false, false};
  // A quote and a backslash have to be escaped in the printed text, or it would not parse back to
  // the same keys.
  listing.keys = {{"quit", {"q"}}, {"cursor_down", {"j", "Down"}}, {"odd", {"\"", "\\"}}};
  const std::string text = format_preferences(listing);
  const auto parsed = parse_preferences(text);
  ASSERT_TRUE(parsed) << parsed.error().describe() << "\n" << text;
  EXPECT_EQ(parsed->views, listing.views);
  EXPECT_EQ(parsed->theme.name, "dark");
  EXPECT_EQ(parsed->mouse, false);
  ASSERT_EQ(parsed->theme.colors.size(), 1u);
  EXPECT_EQ(parsed->theme.colors[0].value, "#00ff00");
  ASSERT_EQ(parsed->keys.size(), 3u);
  EXPECT_EQ(parsed->keys[2].keys, (std::vector<std::string>{"\"", "\\"}));
  // The decimal point is kept for a whole number, so the value stays a float in TOML.
  EXPECT_NE(text.find("wall_factor = 3.0\n"), std::string::npos);
}

TEST(WithViews, ValuesAreReplacedInPlaceAndEveryOtherLineIsKept) {
  const std::string file =
      "# my setup\n"
      "theme = \"mono\"  # easy on the eyes\n"
      "[views]\n"
      "chart = false   # off for now\n"
      "  walls=true\n"
      "\n"
      "[keys]\n"
      "quit = \"x\"\n";
  StartViews views;
  views.chart = true;
  views.walls = false;
  views.heatmap = true;
  views.wall_factor = 5.5;
  const auto edited = with_views(file, views);
  ASSERT_TRUE(edited) << edited.error().describe();
  // Replaced values keep their indent, spacing and trailing comment. New ones go after the last
  // line of [views] and before the blank line, in the order of the struct's members: wall_factor
  // precedes heatmap although it was set after it. The views left unset do not appear.
  EXPECT_EQ(*edited,
            "# my setup\n"
            "theme = \"mono\"  # easy on the eyes\n"
            "[views]\n"
            "chart = true   # off for now\n"
            "  walls=false\n"
            "wall_factor = 5.5\n"
            "heatmap = true\n"
            "\n"
            "[keys]\n"
            "quit = \"x\"\n");
}

TEST(WithViews, AFileWithoutViewsGetsATableAtItsEnd) {
  StartViews views;
  views.cumulative = true;
  const auto edited = with_views("theme = \"light\"", views);
  ASSERT_TRUE(edited) << edited.error().describe();
  // The input lacks a final newline, so one is added first, then a blank line and the table. An
  // empty text gets the table alone, with no blank line before it.
  EXPECT_EQ(*edited, "theme = \"light\"\n\n[views]\ncumulative = true\n");
  const auto empty = with_views("", views);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "[views]\ncumulative = true\n");
}

// Forms a line edit cannot keep right are refused, never written half-right.
TEST(WithViews, FormsThatCannotBeEditedLineByLineAreRefused) {
  StartViews views;
  views.heatmap = true;
  // heatmap would have to be added here. TOML does not allow a [views] header next to an inline
  // table or dotted keys of that name, and the third text does not parse at all.
  EXPECT_FALSE(with_views("views = { chart = true }\n", views));
  EXPECT_FALSE(with_views("views.chart = true\n", views));
  EXPECT_FALSE(with_views("[views\n", views));
  // An inline table's own values can still be replaced where they stand.
  StartViews chart_off;
  chart_off.chart = false;
  // chart already has a value in the inline table, so nothing needs adding and the edit goes
  // through.
  const auto inline_edit = with_views("views = { chart = true }\n", chart_off);
  ASSERT_TRUE(inline_edit) << inline_edit.error().describe();
  EXPECT_EQ(*inline_edit, "views = { chart = false }\n");
}

}  // namespace
}  // namespace ladderscope::prefs
