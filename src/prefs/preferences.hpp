// The user's preferences file: start-up views, a theme and its colours, key bindings and the
// mouse, in TOML (a format made to be edited by hand, with comments). Read into plain values;
// the theme and the keys are checked by the modules that own them, with the lines kept here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "prefs/entries.hpp"

namespace ladderscope::prefs {

// A file larger than this is refused: a complete one is a few kilobytes.
inline constexpr std::size_t max_preferences_bytes = 64 * 1024;

// What is on at start-up; an absent value keeps the program's default.
struct StartViews {
  std::optional<bool> chart;
  std::optional<bool> luld;
  std::optional<bool> cumulative;
  std::optional<bool> walls;
  std::optional<double> wall_factor;  // at least 1
  std::optional<bool> size_changes;
  std::optional<std::int64_t> tape_filter;  // 0, 100, 500, 1000 or 5000
  std::optional<bool> aggressor;
  std::optional<bool> heatmap;
  std::optional<std::int64_t> heat_interval_ms;  // 100 .. 60000
  std::optional<int> heat_grouping;              // 1, 2, 5, 10 or 25
  std::optional<bool> volume_at_price;
  std::optional<bool> reconnect;

  bool operator==(const StartViews&) const = default;
};

struct Preferences {
  StartViews views;
  ThemeEntries theme;
  KeyEntries keys;
  std::optional<bool> mouse;
};

// The file's text. A syntax error, an unknown key or table, or a value of the wrong kind or
// range is an error "line N: …" (the line of the offending key or value); nothing half-applies.
Result<Preferences> parse_preferences(std::string_view text);

// The views' keys in the order a file lists them.
inline constexpr std::string_view view_keys[] = {"chart",         "luld",
                                                 "cumulative",    "walls",
                                                 "wall_factor",   "size_changes",
                                                 "tape_filter",   "aggressor",
                                                 "heatmap",       "heat_interval_ms",
                                                 "heat_grouping", "volume_at_price",
                                                 "reconnect"};

// Each view `views` gives a value, as a file writes it ("chart = false", "wall_factor = 3.0"),
// in view_keys order.
struct ViewLine {
  std::string_view key;
  std::string value;
};
std::vector<ViewLine> view_lines(const StartViews& views);

// A finite number as TOML writes a float: always with a fraction or an exponent.
std::string toml_float(double value);

}  // namespace ladderscope::prefs
