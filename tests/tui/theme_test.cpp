/*
 * Checks how a theme is built from the settings file's entries and the terminal's environment, and
 * what the built-in themes promise. Most tests make entries with the small helpers, pass them
 * through `resolve_theme`, and compare the whole theme, one style or the text of the error. The
 * later ones walk the element table, so a new element is covered as soon as it is listed, and then
 * follow colours down to palette numbers and the bytes sent to the terminal. One test changes the
 * process environment and puts it back at its end; the others pass their environment in as a
 * value.
 */
#include "tui/theme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/frame_encoder.hpp"

namespace ladderscope::tui {
namespace {

using term::Color;
using term::ColorDepth;
using term::Style;
using ::testing::HasSubstr;

prefs::ThemeEntries named(std::string name, std::vector<prefs::ColorEntry> colors = {}) {
  return prefs::ThemeEntries{std::move(name), 3, std::move(colors)};
}
// No name at all, which differs from naming the default: NO_COLOR may then still choose mono.
prefs::ThemeEntries colors_only(std::vector<prefs::ColorEntry> colors) {
  return prefs::ThemeEntries{std::nullopt, 0, std::move(colors)};
}

Theme with_depth(Theme theme, std::optional<ColorDepth> depth) {
  theme.depth = depth;
  return theme;
}

// A helper that returns a value cannot use ASSERT, so a failure is recorded and an empty theme
// returned, never the value of a failed result. The error is read only when the check fails.
Theme resolved(const prefs::ThemeEntries& entries, const ColorEnvironment& env) {
  auto theme = resolve_theme(entries, env);
  EXPECT_TRUE(theme.ok()) << theme.error().describe();
  return theme.ok() ? *theme : Theme{};
}

// NO_COLOR picks mono only when the file names no theme; what the file says of colour sets it
// aside for the depth too, which COLORTERM and TERM then give.
TEST(ThemeResolution, FollowsTheFileThenNoColorThenTheDefault) {
  Theme mono_blue_bids = mono_theme();
  mono_blue_bids.bid.fg = Color::Blue;
  struct Case {
    const char* what;
    prefs::ThemeEntries entries;
    ColorEnvironment env;
    Theme expected;
  };
  // The environment is COLORTERM, TERM, NO_COLOR. A depth is set only where a non-empty NO_COLOR
  // meets a file that names a theme or a colour: "truecolor" gives TrueColor, else "tmux-256color"
  // gives Palette256, else plain "xterm" gives Basic16. In the last case the file names no theme,
  // so the base is still mono, with blue bids on top.
  const Case cases[] = {
      {"nothing", {}, {}, dark_theme()},
      {"a 24-bit terminal", {}, {"truecolor", "xterm-256color", {}}, dark_theme()},
      {"NO_COLOR", {}, {"truecolor", "xterm-256color", "1"}, mono_theme()},
      {"NO_COLOR empty", {}, {{}, "xterm", ""}, dark_theme()},
      {"light named", named("light"), {{}, "xterm-256color", {}}, light_theme()},
      {"mono named", named("mono"), {"24bit", "xterm", {}}, mono_theme()},
      {"dark named over NO_COLOR",
       named("dark"),
       {"truecolor", "xterm", "1"},
       with_depth(dark_theme(), ColorDepth::TrueColor)},
      {"light named over NO_COLOR",
       named("light"),
       {{}, "tmux-256color", "yes"},
       with_depth(light_theme(), ColorDepth::Palette256)},
      {"mono named with NO_COLOR",
       named("mono"),
       {{}, "xterm", "1"},
       with_depth(mono_theme(), ColorDepth::Basic16)},
      {"colours over NO_COLOR's mono",
       colors_only({{"bid", "blue", 5}}),
       {{}, "xterm", "1"},
       with_depth(mono_blue_bids, ColorDepth::Basic16)},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.entries, c.env), c.expected) << c.what;
}

TEST(ThemeResolution, ColoursSetTheForegroundKeepTheAttributesAndTheLastOneWins) {
  const Theme theme = resolved(named("mono", {{"bid", "green", 4},
                                              {"title", "#1E90ff", 5},
                                              {"bid", "cyan", 6},
                                              {"up_tick", "default", 7}}),
                               {});
  EXPECT_EQ(theme.bid, term::fg(Color::Cyan));
  // Hex digits are read in either case, 1E 90 ff being 30, 144, 255, and the bold comes from
  // mono's own title.
  EXPECT_EQ(theme.title, term::bold(term::rgb_color({30, 144, 255})));
  // "default" is a colour like the others: it resets the foreground and leaves the bold.
  EXPECT_EQ(theme.up_tick, Style{.bold = true});
  EXPECT_EQ(theme.ask, Style{});
  EXPECT_TRUE(theme.colorless) << "the heatmap stays in shades";

  // With neither a theme named nor NO_COLOR set, the colours go on top of dark.
  const Theme dark = resolved(colors_only({{"very_stale", "magenta", 2}}), {});
  EXPECT_EQ(dark.very_stale, term::bold(Color::Magenta));
  EXPECT_EQ(dark.stale, term::bold(Color::Yellow));
}

TEST(ThemeResolution, EveryKindOfMistakeNamesItsLine) {
  struct Case {
    prefs::ThemeEntries entries;
    std::string error;
  };
  const Case cases[] = {
      {named("solarized"), "line 3: unknown theme 'solarized'; the themes are dark, light, mono"},
      {named("Dark"), "line 3: unknown theme 'Dark'; the themes are dark, light, mono"},
      {colors_only({{"bids", "green", 7}}), "line 7: unknown colour element 'bids'"},
      {colors_only({{"bid", "green", 7}, {"ask", "Red", 8}}),
       "line 8: bad colour 'Red': not a colour: the colours are default, gray, white, "
       "dark_gray, green, red, yellow, cyan, magenta, blue, black, or #rrggbb"},
      {colors_only({{"ask", "#12345", 9}}),
       "line 9: bad colour '#12345': a 24-bit colour is # and six hexadecimal digits, e.g. "
       "#1e90ff"},
      {colors_only({{"ask", "#12345g", 9}}),
       "line 9: bad colour '#12345g': a 24-bit colour is # and six hexadecimal digits, e.g. "
       "#1e90ff"},
      {colors_only({{"ask", "#1234567", 9}}),
       "line 9: bad colour '#1234567': a 24-bit colour is # and six hexadecimal digits, e.g. "
       "#1e90ff"},
      // Outside text reaches the screen escaped and cut.
      {colors_only({{"\x1b[2Jbid", "red", 2}}), "line 2: unknown colour element '\\x1b[2Jbid'"},
      {named(std::string(100, 'x')),
       "line 3: unknown theme '" + std::string(40, 'x') + "…'; the themes are dark, light, mono"},
  };
  for (const auto& c : cases) {
    const auto theme = resolve_theme(c.entries, {});
    // ASSERT, since the error below can be read only from a failed result.
    ASSERT_FALSE(theme.ok()) << c.error;
    EXPECT_EQ(theme.error().describe(), c.error);
  }
  // A mistake after a good theme name still fails the whole theme.
  EXPECT_FALSE(resolve_theme(named("light", {{"bid", "", 4}}), {}).ok());
}

TEST(ThemeResolution, TheEnvironmentIsReadAsItIs) {
  const char* names[] = {"COLORTERM", "TERM", "NO_COLOR"};
  // Copies, because later changes to the environment may invalidate what `getenv` returned; the
  // optional keeps unset apart from empty.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("COLORTERM", "24bit", 1);
  ::unsetenv("TERM");
  ::setenv("NO_COLOR", "", 1);
  const ColorEnvironment env = ColorEnvironment::from_environment();
  EXPECT_EQ(env.colorterm, "24bit");
  EXPECT_EQ(env.term, std::nullopt);
  EXPECT_EQ(env.no_color, "");
  // An empty NO_COLOR is read as an empty string, not as unset, yet does not ask for mono.
  EXPECT_FALSE(env.no_color_asked());
  // Only EXPECT is used above, so a failed check still gets here and the variables are put back
  // for the tests that follow.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
}

TEST(ThemeElements, NamesAreUniqueAndEachStandsForItsOwnStyle) {
  const auto names = theme_element_names();
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  // Adding or removing an element means changing this count.
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(names.front(), "title");
  // Setting one element through its name changes that style alone.
  for (const ThemeElement& element : theme_elements()) {
    // Mono holds no colour, so magenta differs from what any element had. Two names sharing one
    // style would count as 2 changes.
    const Theme theme = resolved(named("mono", {{std::string(element.name), "magenta", 1}}), {});
    int changed = 0;
    for (const ThemeElement& other : theme_elements())
      changed += theme.*(other.style) != mono_theme().*(other.style);
    EXPECT_EQ(changed, 1) << element.name;
    EXPECT_EQ((theme.*(element.style)).fg, Color::Magenta) << element.name;
  }
  EXPECT_THAT(
      std::vector<std::string_view>(builtin_theme_names().begin(), builtin_theme_names().end()),
      ::testing::ElementsAre("dark", "light", "mono"));
}

TEST(ThemeElements, ColoursAreWrittenBackAsTheyAreRead) {
  for (const char* text : {"default", "gray", "white", "dark_gray", "green", "red", "yellow",
                           "cyan", "magenta", "blue", "black", "#1e90ff", "#000000"}) {
    const auto color = parse_color(text);
    ASSERT_TRUE(color.ok()) << text;
    EXPECT_EQ(color_text(*color), text);
  }
  // Upper-case digits are accepted but written in lower case, so such text does not come back
  // letter for letter.
  EXPECT_EQ(color_text(*parse_color("#ABCDEF")), "#abcdef");
}

// mono carries no colour at all; light has no white, gray or yellow, and no pale 24-bit colour.
TEST(BuiltinThemes, MonoHasNoColourAndLightNothingPale) {
  for (const ThemeElement& element : theme_elements()) {
    const Style mono = mono_theme().*(element.style);
    EXPECT_EQ(mono.fg, Color::Reset) << element.name;
    EXPECT_EQ(mono.bg, Color::Reset) << element.name;

    const Color light = (light_theme().*(element.style)).fg;
    EXPECT_NE(light, Color::White) << element.name;
    EXPECT_NE(light, Color::Gray) << element.name;
    EXPECT_NE(light, Color::Yellow) << element.name;
    EXPECT_NE(light, Color::Cyan) << element.name;
    if (term::is_rgb(light)) {
      const term::RgbColor rgb = term::rgb_of(light);
      // Perceived brightness in whole numbers: the weights add up to 1000, so the limit is 128 of
      // 255. The orange 175, 95, 0 gives 52325 + 55765 = 108090, under 128000.
      EXPECT_LE(rgb.r * 299 + rgb.g * 587 + rgb.b * 114, 128 * 1000) << element.name;
    }
  }
  EXPECT_TRUE(mono_theme().colorless);
  EXPECT_FALSE(light_theme().colorless);
  EXPECT_FALSE(dark_theme().colorless);
}

// Each colour of the light theme at the two depths below 24-bit: the nearest palette entry,
// and the basic colour of its name among the 16.
TEST(BuiltinThemes, LightColoursAtTheLowerDepths) {
  struct Case {
    Style Theme::*element;
    int palette;
    int basic;
  };
  // Different colours may meet at 16: label and border are separate grays in the palette, 239 and
  // 244, but both become 90.
  const Case cases[] = {
      {&Theme::bid, 28, 32},      {&Theme::ask, 124, 31},   {&Theme::volume, 19, 34},
      {&Theme::warning, 130, 31}, {&Theme::band, 90, 35},   {&Theme::heat_bid, 30, 36},
      {&Theme::company, 19, 34},  {&Theme::label, 239, 90}, {&Theme::border, 244, 90},
  };
  const Theme light = light_theme();
  for (const auto& c : cases) {
    const term::RgbColor rgb = term::rgb_of((light.*(c.element)).fg);
    EXPECT_EQ(term::palette_index(rgb), c.palette) << color_text((light.*(c.element)).fg);
    EXPECT_EQ(term::basic_code(rgb), c.basic) << color_text((light.*(c.element)).fg);
  }
}

// A colour from the file goes out as the depth allows: as it is, as the nearest palette entry,
// as the nearest basic colour, or not at all; a named one the same at every depth.
TEST(BuiltinThemes, FileColoursAreSentAtTheTerminalsDepth) {
  const Theme theme = resolved(colors_only({{"bid", "#ff8700", 1}, {"ask", "blue", 2}}), {});
  term::Buffer buffer(2, 1);
  buffer.set_string(0, 0, "b", theme.bid);
  buffer.set_string(1, 0, "a", theme.ask);
  struct Case {
    ColorDepth depth;
    const char* bytes;
  };
  // The orange 255, 135, 0 is an exact entry of the 6x6x6 cube: 16 + 36*5 + 6*2 + 0 = 208. Among
  // the 16 it becomes yellow, 33, and in shades the default foreground, 39. Blue is a named colour
  // and stays 34 throughout.
  const Case cases[] = {
      {ColorDepth::TrueColor, "\x1b[38;2;255;135;0mb\x1b[34ma"},
      {ColorDepth::Palette256, "\x1b[38;5;208mb\x1b[34ma"},
      {ColorDepth::Basic16, "\x1b[33mb\x1b[34ma"},
      {ColorDepth::Shades, "\x1b[39mb\x1b[34ma"},
  };
  for (const auto& c : cases) {
    // A new encoder for each depth makes every frame a first one, which opens with reset, clear
    // and cursor home.
    term::FrameEncoder encoder;
    encoder.set_color_depth(c.depth);
    EXPECT_EQ(encoder.encode(buffer), std::string("\x1b[0m\x1b[2J\x1b[1;1H") + c.bytes + "\x1b[0m")
        << static_cast<int>(c.depth);
  }
}

}  // namespace
}  // namespace ladderscope::tui
