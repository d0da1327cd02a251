/*
 * Holds the three built-in themes and lays the preferences file's colours over one of them. Two
 * tables drive it: one maps colour names to colours, the other maps element names to members of
 * Theme, so a colour entry can be applied without a branch per element. resolve_theme picks the
 * base theme, checks every entry, and only then places the 24-bit colours, because each of those
 * takes a place in a table shared by the whole process.
 */
#include "tui/theme.hpp"

#include <array>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "escape.hpp"

namespace ladderscope::tui {
namespace {

using term::Color;
using term::Style;

constexpr Style plain{};
constexpr Style bold{.bold = true};
constexpr Style dim{.dim = true};
constexpr Style reverse{.reverse = true};

using term::fg;
constexpr Style strong(Color color) {
  return term::bold(color);
}

struct NamedColor {
  std::string_view name;
  Color color;
};
// Searched from the front by both parsing and writing back; the error for an unknown colour lists
// the names in this order.
constexpr std::array<NamedColor, 11> named_colors{{
    {"default", Color::Reset},
    {"gray", Color::Gray},
    {"white", Color::White},
    {"dark_gray", Color::DarkGray},
    {"green", Color::Green},
    {"red", Color::Red},
    {"yellow", Color::Yellow},
    {"cyan", Color::Cyan},
    {"magenta", Color::Magenta},
    {"blue", Color::Blue},
    {"black", Color::Black},
}};

constexpr std::array<std::string_view, 3> theme_names{"dark", "light", "mono"};

// An entry's index here is also its slot in `chosen` in resolve_theme. A style of Theme without an
// entry cannot be coloured from the preferences file, and the lookup takes the first match, so
// names must be unique.
constexpr ThemeElement elements[] = {
    {"title", &Theme::title},
    {"border", &Theme::border},
    {"label", &Theme::label},
    {"text", &Theme::text},
    {"muted", &Theme::muted},
    {"status", &Theme::status},
    {"bid", &Theme::bid},
    {"ask", &Theme::ask},
    {"bid_bar", &Theme::bid_bar},
    {"ask_bar", &Theme::ask_bar},
    {"price", &Theme::price},
    {"size_up", &Theme::size_up},
    {"size_down", &Theme::size_down},
    {"wall", &Theme::wall},
    {"point_of_control", &Theme::point_of_control},
    {"cursor", &Theme::cursor},
    {"positive", &Theme::positive},
    {"negative", &Theme::negative},
    {"volume", &Theme::volume},
    {"band", &Theme::band},
    {"company", &Theme::company},
    {"warning", &Theme::warning},
    {"stale", &Theme::stale},
    {"very_stale", &Theme::very_stale},
    {"alert", &Theme::alert},
    {"up_tick", &Theme::up_tick},
    {"down_tick", &Theme::down_tick},
    {"flat_tick", &Theme::flat_tick},
    {"buy_aggressor", &Theme::buy_aggressor},
    {"sell_aggressor", &Theme::sell_aggressor},
    {"unknown_aggressor", &Theme::unknown_aggressor},
    {"chart", &Theme::chart},
    {"axis", &Theme::axis},
    {"heat_bid", &Theme::heat_bid},
    {"heat_ask", &Theme::heat_ask},
    {"help", &Theme::help},
    {"key", &Theme::key},
    {"prompt", &Theme::prompt},
    {"focus", &Theme::focus},
    {"error", &Theme::error},
};
constexpr std::size_t element_count = std::size(elements);

// Uses named colours only, so this theme takes no place in the table of 24-bit colours.
Theme build_dark() {
  Theme t;
  t.title = strong(Color::White);
  t.border = fg(Color::Gray);
  t.label = fg(Color::Gray);
  t.text = fg(Color::White);
  t.muted = fg(Color::DarkGray);
  t.status = strong(Color::White);
  t.bid = t.bid_bar = fg(Color::Green);
  t.ask = t.ask_bar = fg(Color::Red);
  t.price = fg(Color::White);
  t.size_up = fg(Color::Green);
  t.size_down = fg(Color::Red);
  t.wall = t.point_of_control = strong(Color::Yellow);
  t.cursor = reverse;
  t.positive = fg(Color::Green);
  t.negative = fg(Color::Red);
  t.volume = fg(Color::Cyan);
  t.band = fg(Color::Magenta);
  t.company = t.warning = fg(Color::Yellow);
  t.stale = strong(Color::Yellow);
  t.very_stale = strong(Color::Red);
  t.alert = strong(Color::Yellow);
  t.up_tick = t.buy_aggressor = fg(Color::Green);
  t.down_tick = t.sell_aggressor = fg(Color::Red);
  t.flat_tick = fg(Color::White);
  t.unknown_aggressor = plain;
  t.chart = fg(Color::Cyan);
  t.axis = fg(Color::Gray);
  t.heat_bid = fg(Color::Cyan);
  t.heat_ask = fg(Color::Yellow);
  t.help = t.key = fg(Color::Cyan);
  t.prompt = t.focus = fg(Color::Yellow);
  t.error = fg(Color::Red);
  return t;
}

// Dark tones that stay readable on white; at 16 colours each goes out as its nearest, the
// basic colour of its name.
Theme build_light() {
  // Each rgb_color call may take a place in the process's colour table. light_theme keeps the
  // built theme in a static, so these calls run once at most.
  const Color green = term::rgb_color({0, 135, 0});
  const Color red = term::rgb_color({175, 0, 0});
  const Color blue = term::rgb_color({0, 0, 175});
  const Color orange = term::rgb_color({175, 95, 0});
  const Color purple = term::rgb_color({135, 0, 135});
  const Color teal = term::rgb_color({0, 135, 135});
  const Color dark_gray = term::rgb_color({78, 78, 78});
  const Color gray = term::rgb_color({128, 128, 128});
  Theme t;
  t.title = t.status = strong(Color::Black);
  t.border = t.muted = fg(gray);
  t.label = t.axis = fg(dark_gray);
  t.text = t.price = t.flat_tick = fg(Color::Black);
  t.bid = t.bid_bar = t.size_up = t.positive = t.up_tick = t.buy_aggressor = fg(green);
  t.ask = t.ask_bar = t.size_down = t.negative = t.down_tick = t.sell_aggressor = t.error = fg(red);
  t.wall = t.point_of_control = t.stale = t.alert = strong(orange);
  t.very_stale = strong(red);
  t.cursor = reverse;
  t.volume = t.chart = t.help = t.key = t.company = fg(blue);
  t.band = fg(purple);
  t.warning = t.prompt = t.focus = t.heat_ask = fg(orange);
  t.heat_bid = fg(teal);
  t.unknown_aggressor = plain;
  return t;
}

// Up, buyers and growth bold; down, sellers and shrinking dim; warnings bold.
Theme build_mono() {
  // Elements not assigned below, such as border, text and price, keep the default style.
  Theme t;
  t.title = t.status = bold;
  t.muted = dim;
  t.size_up = t.positive = t.up_tick = t.buy_aggressor = bold;
  t.size_down = t.negative = t.down_tick = t.sell_aggressor = dim;
  t.wall = t.point_of_control = t.warning = t.stale = t.alert = bold;
  t.very_stale = Style{.bold = true, .reverse = true};
  t.cursor = reverse;
  t.key = t.focus = t.error = bold;
  t.colorless = true;
  return t;
}

// Outside text in an error: escaped, and cut so that a long value cannot fill the screen.
std::string shown_quoted(std::string_view text) {
  // Counts bytes of the raw text, before escaping, so the escaped form can come out longer than
  // 40. Exactly 40 bytes are shown whole; from 41 the ellipsis follows.
  constexpr std::size_t most = 40;
  std::string shown = escape_controls(text.substr(0, most));
  if (text.size() > most) shown += "…";
  return "'" + shown + "'";
}

// The value 0 to 15 in either letter case, or -1 for any other character, which hex_color takes as
// a refusal.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns an index rather than the entry itself, as the caller uses it for an array that runs
// parallel to `elements`.
std::optional<std::size_t> element_named(std::string_view name) {
  for (std::size_t i = 0; i < element_count; ++i)
    if (elements[i].name == name) return i;
  return std::nullopt;
}

// A variable that is set but empty gives an empty string, not nullopt; no_color_asked depends on
// the difference. The text is copied because the storage behind getenv can change with later
// changes to the environment.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Checks a 24-bit colour's text without taking a place in the process's colour table.
std::optional<term::RgbColor> hex_color(std::string_view text) {
  // With the length fixed at 7, the indices below, at most 6, stay in range.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Channel i has its digits at 1 + 2i and 2 + 2i. For "#1e90ff" the first pair is 1 and e, so 1
    // * 16 + 14 = 30; the others give 144 and 255.
    const int high = hex_digit(text[1 + 2 * i]);
    const int low = hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return term::RgbColor{channels[0], channels[1], channels[2]};
}

// A colour's text checked: the named colour, or the 24-bit value still to be placed.
struct ColorValue {
  // When set, it decides the colour and `rgb` is ignored.
  std::optional<Color> named;
  term::RgbColor rgb;
};

// Names must match exactly, including case. Text starting with # gets its own message about the
// digits, while everything else, empty text included, gets the list of names.
Result<ColorValue> check_color(std::string_view text) {
  for (const NamedColor& named : named_colors)
    if (named.name == text) return ColorValue{named.color, {}};
  if (!text.empty() && text[0] == '#') {
    if (const auto rgb = hex_color(text)) return ColorValue{std::nullopt, *rgb};
    return Error("a 24-bit colour is # and six hexadecimal digits, e.g. #1e90ff");
  }
  std::string names;
  for (const NamedColor& named : named_colors) names += std::string(named.name) + ", ";
  return Error("not a colour: the colours are " + names + "or #rrggbb");
}

// The step that can use up a place in the colour table, kept apart from check_color so that text
// can be checked without that cost.
Color placed(const ColorValue& value) {
  return value.named ? *value.named : term::rgb_color(value.rgb);
}

}  // namespace

// Built on the first call and returned by value, so a caller can change its copy without touching
// the shared one. The other two themes work the same way.
Theme dark_theme() {
  static const Theme theme = build_dark();
  return theme;
}

Theme light_theme() {
  static const Theme theme = build_light();
  return theme;
}

Theme mono_theme() {
  static const Theme theme = build_mono();
  return theme;
}

// These names are repeated in `theme_names` and in the error text of resolve_theme; a new theme
// has to be added in all three.
std::optional<Theme> builtin_theme(std::string_view name) {
  if (name == "dark") return dark_theme();
  if (name == "light") return light_theme();
  if (name == "mono") return mono_theme();
  return std::nullopt;
}

// The span points at an array with static storage, so it stays valid for the whole run.
std::span<const std::string_view> builtin_theme_names() {
  return theme_names;
}

std::span<const ThemeElement> theme_elements() {
  return elements;
}

std::vector<std::string_view> theme_element_names() {
  std::vector<std::string_view> names;
  names.reserve(element_count);
  for (const ThemeElement& element : elements) names.push_back(element.name);
  return names;
}

Result<Color> parse_color(std::string_view text) {
  auto value = check_color(text);
  if (!value) return value.error();
  return placed(*value);
}

// Two lowercase digits per channel, padded with zero, so 30, 144, 255 gives "#1e90ff", a form
// parse_color accepts. A colour that is neither 24-bit nor in the table is written as "default".
std::string color_text(Color color) {
  if (term::is_rgb(color)) {
    const term::RgbColor rgb = term::rgb_of(color);
    return fmt::format("#{:02x}{:02x}{:02x}", rgb.r, rgb.g, rgb.b);
  }
  for (const NamedColor& named : named_colors)
    if (named.color == color) return std::string(named.name);
  return "default";
}

ColorEnvironment ColorEnvironment::from_environment() {
  return ColorEnvironment{variable("COLORTERM"), variable("TERM"), variable("NO_COLOR")};
}

Result<Theme> resolve_theme(const prefs::ThemeEntries& entries, const ColorEnvironment& env) {
  Theme theme;
  if (entries.name) {
    auto named = builtin_theme(*entries.name);
    if (!named) {
      return Error(fmt::format("line {}: unknown theme {}; the themes are dark, light, mono",
                               entries.name_line, shown_quoted(*entries.name)));
    }
    theme = *named;
  } else {
    // Reached also when the file gives colours but no theme name; under NO_COLOR those colours are
    // then laid over mono.
    theme = env.no_color_asked() ? mono_theme() : dark_theme();
  }
  // Every entry is checked first, and only each element's last colour is placed: a file
  // repeating an element cannot fill the process's table of 24-bit colours.
  std::array<std::optional<ColorValue>, element_count> chosen;
  // The first bad entry ends the whole call with its line number, before any colour of the file
  // has been placed.
  for (const prefs::ColorEntry& entry : entries.colors) {
    const auto element = element_named(entry.element);
    if (!element)
      return Error(fmt::format("line {}: unknown colour element {}", entry.line,
                               shown_quoted(entry.element)));
    auto value = check_color(entry.value);
    if (!value) {
      return Error(fmt::format("line {}: bad colour {}: {}", entry.line, shown_quoted(entry.value),
                               value.error().text()));
    }
    // A later entry for the same element overwrites the earlier one, so each element places at
    // most one colour however often it is repeated.
    chosen[*element] = *value;
  }
  // Only the foreground is replaced. In the dark theme an entry giving `wall` the colour red
  // leaves it bold, and `cursor` stays reversed.
  for (std::size_t i = 0; i < element_count; ++i)
    if (chosen[i]) (theme.*(elements[i].style)).fg = placed(*chosen[i]);
  // Passing nullopt in place of NO_COLOR lets COLORTERM and TERM alone decide the depth. In all
  // other cases `depth` stays unset and the environment's usual rule applies.
  if (env.no_color_asked() && (entries.name || !entries.colors.empty()))
    theme.depth = term::color_depth_of(env.colorterm, env.term, std::nullopt);
  return theme;
}

}  // namespace ladderscope::tui
