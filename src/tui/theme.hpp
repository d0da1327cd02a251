// How each element of the screen is drawn: one style per element, from a built-in theme with
// the preferences file's colours over it. Pure: the environment comes in as values.
//
// Elements, by the names the preferences file's [colors] section and --print-preferences use.
// The list only grows; a name once given stays. "dark / light / mono" is how each theme draws
// it; mono has no colour at all, only bold, dim and reverse video.
//
//   title              panel titles                               bold white / bold black / bold
//   border             borders, the ladder's dividers, separators gray / gray / plain
//   label              labels, column headers, key hints, makers, exchanges, "waiting" lines
//                                                                 gray / dark gray / plain
//   text               plain texts and figures (neutral values, prompts' typing)
//                                                                 white / black / plain
//   muted              the version, the form's hints              dark gray / gray / dim
//   status             the book's status line, the cursor's readout head
//                                                                 bold white / bold black / bold
//   bid, ask           sizes on each side, traded volume at each  green, red / dark green, dark
//                                                                 red / plain (left and right of
//                                                                 the ladder, "Traded bid/ask")
//   bid_bar, ask_bar   size bars                                  as bid, ask
//   price              the ladder's prices                        white / black / plain
//   size_up, size_down a level's latest size change               green, red / dark green, dark
//                                                                 red / bold, dim (and "+", "-")
//   wall               the ◆ of a wall's largest maker            bold yellow / bold orange /
//                                                                 bold; a wall's size is bold with
//                                                                 its digits reversed in every
//                                                                 theme
//   point_of_control   the ◆ at the most traded price             bold yellow / bold orange / bold
//   cursor             the level under the cursor                 reverse video in every theme; a
//                                                                 colour given paints it
//   positive, negative pressure, Z and the cumulative figures above or below neutral
//                                                                 green, red / dark green, dark
//                                                                 red / bold, dim (and the signs)
//   volume             volume and VWAP                            cyan / blue / plain
//   band               the LULD limits                            magenta / purple / plain (▲ ▼)
//   company            the company's name                         yellow / blue / plain
//   warning            the depth status line                      yellow / orange / bold (⚠)
//   stale              "Stale Ns" from 5 s                        bold yellow / bold orange / bold
//   very_stale         "Stale Ns" from 30 s                       bold red / bold dark red / bold
//                                                                 reverse
//   alert              the alert banner (its " ALERT " reversed)  bold yellow / bold orange / bold
//   up_tick, down_tick prints above or below the one before, the book's tick counts
//                                                                 green, red / dark green, dark
//                                                                 red / bold, dim
//   flat_tick          prints at the price before                 white / black / plain
//   buy_aggressor, sell_aggressor
//                      prints by their aggressor (tape and heatmap)
//                                                                 green, red / dark green, dark
//                                                                 red / bold, dim
//   unknown_aggressor  tape prints of no known aggressor          default / default / plain
//   chart              the price line                             cyan / blue / plain
//   axis               the chart's axes, the price labels of chart and heatmap
//                                                                 gray / dark gray / plain
//   heat_bid, heat_ask the heatmap's scale figures                cyan, yellow / teal, orange /
//                                                                 plain (after "bid", "ask")
//   help               the key help's border (its title bold)     cyan / blue / plain
//   key                the keys in the key help                   cyan / blue / bold
//   prompt             border of the form and prompts (title bold) yellow / orange / plain
//   focus              the settings field being typed in          yellow / orange / bold (and "_")
//   error              why an alert rule was refused              red / dark red / bold
//
// Large prints on a filtered or aggressor tape are reversed and bold in every theme. The
// heat's own scales (blue and orange to white) and best-price lines are the heatmap's, in every
// theme with colour; in mono it draws shades (░ ▒ ▓ █, ─ at the best prices), buyers' prints
// bold, sellers' dim.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "prefs/entries.hpp"
#include "term/color_depth.hpp"
#include "term/style.hpp"

namespace ladderscope::tui {

struct Theme {
  term::Style title, border, label, text, muted, status;
  term::Style bid, ask, bid_bar, ask_bar, price, size_up, size_down, wall, point_of_control, cursor;
  term::Style positive, negative, volume, band, company, warning, stale, very_stale, alert;
  term::Style up_tick, down_tick, flat_tick, buy_aggressor, sell_aggressor, unknown_aggressor;
  term::Style chart, axis, heat_bid, heat_ask;
  term::Style help, key, prompt, focus, error;

  // No colour of its own (mono): the heatmap draws shades, as it does without colour.
  bool colorless = false;
  // The depth colours are sent at, when not the terminal's by the environment's rule: set
  // when the preferences file speaks of colour while NO_COLOR is set, since the file wins.
  std::optional<term::ColorDepth> depth;

  bool operator==(const Theme&) const = default;
};

// The built-in themes. dark is the default and today's look on every terminal.
Theme dark_theme();
Theme light_theme();
Theme mono_theme();
std::optional<Theme> builtin_theme(std::string_view name);
// "dark", "light", "mono".
std::span<const std::string_view> builtin_theme_names();

// Every element's name, in the order above, and its style in a theme.
struct ThemeElement {
  std::string_view name;
  term::Style Theme::*style;
};
std::span<const ThemeElement> theme_elements();
std::vector<std::string_view> theme_element_names();

// A colour as the preferences file writes it: default, gray, white, dark_gray, green, red,
// yellow, cyan, magenta, blue, black, or "#rrggbb" (24-bit, sent as the terminal's depth
// allows). The error says why `text` is none of them.
Result<term::Color> parse_color(std::string_view text);
// The same colour written back: a name, or "#rrggbb" for a 24-bit one.
std::string color_text(term::Color color);

// What the environment says of colour: each variable's value, nullopt when not set.
struct ColorEnvironment {
  std::optional<std::string> colorterm;
  std::optional<std::string> term;
  std::optional<std::string> no_color;

  static ColorEnvironment from_environment();
  // NO_COLOR set and not empty, as no-color.org has it.
  bool no_color_asked() const { return no_color && !no_color->empty(); }
};

// The theme to draw with: the one `entries` names ("line N: unknown theme 'x'; the themes are
// dark, light, mono"), else mono when NO_COLOR asks for no colour, else dark; then each
// [colors] entry sets its element's colour, keeping its attributes, the last entry of an
// element winning ("line N: unknown colour element 'x'", "line N: bad colour 'v': why").
// When the file names a theme or a colour while NO_COLOR is set, the depth is what COLORTERM
// and TERM allow. No entries and no NO_COLOR give dark_theme() exactly.
Result<Theme> resolve_theme(const prefs::ThemeEntries& entries, const ColorEnvironment& env);

}  // namespace ladderscope::tui
