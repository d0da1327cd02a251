/*
 * Turns preferences text into plain values, and start-up views back into text. parse_preferences
 * parses the whole document, then hands each top-level key to read_top, which stores a simple
 * value itself or passes a table to read_views, read_colors or read_keys. The first failure
 * travels straight back up as an error that carries a line number. Colours and keys are gathered
 * unchecked beyond their type, then put in line order. view_lines and toml_float serve the
 * opposite direction.
 */
#include "prefs/preferences.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>

namespace ladderscope::prefs {
namespace {

// The line where the node's value begins, as toml++ recorded it while parsing; its count starts at
// 1.
int line_of(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

Error at(int line, const std::string& message) {
  return Error(fmt::format("line {}: {}", line, message));
}

// Keys as the user wrote them may hold anything; they reach a message quoted and cut.
std::string shown(std::string_view text) {
  std::string cut(text.substr(0, 40));
  // Text of exactly 40 bytes is shown whole; the mark appears from 41 on.
  if (text.size() > 40) cut += "…";
  return "'" + cut + "'";
}

// value_exact does no conversion, so 1 or "true" is refused. The field is written only after the
// check, and so stays absent on an error.
Status read_bool(const toml::node& node, std::string_view key, std::optional<bool>& field) {
  const auto value = node.value_exact<bool>();
  if (!value) return at(line_of(node), fmt::format("views.{} must be true or false", key));
  field = *value;
  return {};
}

// Accepts only a TOML integer found in the list, so tape_filter = 100.0 is an error, as is
// heat_grouping = 3. The allowed text is what the user reads and has to be kept in step with
// choices by hand.
template <class Integer>
Status read_choice(const toml::node& node, std::string_view key, std::optional<Integer>& field,
                   std::initializer_list<std::int64_t> choices, std::string_view allowed) {
  const auto value = node.value_exact<std::int64_t>();
  if (!value || std::find(choices.begin(), choices.end(), *value) == choices.end()) {
    return at(line_of(node), fmt::format("views.{} must be {}", key, allowed));
  }
  // Narrowing happens after the list check, so a value too big for an int field has already been
  // refused.
  field = static_cast<Integer>(*value);
  return {};
}

// A key without a branch here ends in the unknown key error. A new view therefore needs a branch
// here, a line in view_lines and a place in view_keys.
Status read_view(std::string_view key, const toml::node& node, StartViews& views) {
  if (key == "chart") return read_bool(node, key, views.chart);
  if (key == "luld") return read_bool(node, key, views.luld);
  if (key == "cumulative") return read_bool(node, key, views.cumulative);
  if (key == "walls") return read_bool(node, key, views.walls);
  if (key == "size_changes") return read_bool(node, key, views.size_changes);
  if (key == "aggressor") return read_bool(node, key, views.aggressor);
  if (key == "heatmap") return read_bool(node, key, views.heatmap);
  if (key == "volume_at_price") return read_bool(node, key, views.volume_at_price);
  if (key == "reconnect") return read_bool(node, key, views.reconnect);
  if (key == "wall_factor") {
    // An integer is a number too: wall_factor = 4 means 4.0.
    std::optional<double> value = node.value_exact<double>();
    if (!value) {
      if (const auto whole = node.value_exact<std::int64_t>()) value = static_cast<double>(*whole);
    }
    // TOML can spell nan and inf. The isfinite test is needed for nan, which compares false with
    // both bounds and would otherwise pass.
    if (!value || !std::isfinite(*value) || *value < 1.0 || *value > 1e6) {
      return at(line_of(node), "views.wall_factor must be a number from 1 to 1000000");
    }
    views.wall_factor = *value;
    return {};
  }
  if (key == "tape_filter") {
    return read_choice(node, key, views.tape_filter, {0, 100, 500, 1000, 5000},
                       "0, 100, 500, 1000 or 5000");
  }
  if (key == "heat_grouping") {
    return read_choice(node, key, views.heat_grouping, {1, 2, 5, 10, 25}, "1, 2, 5, 10 or 25");
  }
  if (key == "heat_interval_ms") {
    const auto value = node.value_exact<std::int64_t>();
    // Takes any whole number in the range, both ends included, rather than one from a list.
    if (!value || *value < 100 || *value > 60'000) {
      return at(line_of(node), "views.heat_interval_ms must be a whole number from 100 to 60000");
    }
    views.heat_interval_ms = *value;
    return {};
  }
  return at(line_of(node), fmt::format("unknown key {} in [views]", shown(key)));
}

// Returns null and fills error when the node is something else, as with views = 3; on success
// error is left untouched. The pointer refers into the parsed document and does not own the table.
const toml::table* table_or_error(const toml::node& node, std::string_view name, Error& error) {
  const toml::table* table = node.as_table();
  if (!table) error = at(line_of(node), fmt::format("{} must be a table ([{}])", name, name));
  return table;
}

Status read_views(const toml::table& table, StartViews& views) {
  for (const auto& [key, node] : table) {
    if (Status read = read_view(key.str(), node, views); !read) return read;
  }
  return {};
}

// Checks only that each value is a string. Element names and colours pass through as written, each
// with its line for a later error.
Status read_colors(const toml::table& table, ThemeEntries& theme) {
  for (const auto& [key, node] : table) {
    const auto value = node.value_exact<std::string>();
    if (!value) {
      return at(line_of(node),
                fmt::format("colors.{} must be a text: a colour's name or \"#rrggbb\"",
                            std::string(key.str())));
    }
    theme.colors.push_back({std::string(key.str()), *value, line_of(node)});
  }
  return {};
}

// Brings both spellings to one form: "j" becomes a list of one, and ["j", "Down"] a list of two in
// the written order. An empty list is accepted and gives an entry with no keys.
Status read_keys(const toml::table& table, KeyEntries& keys) {
  for (const auto& [key, node] : table) {
    KeyEntry entry{std::string(key.str()), {}, line_of(node)};
    if (const auto single = node.value_exact<std::string>()) {
      entry.keys.push_back(*single);
    } else if (const toml::array* list = node.as_array()) {
      for (const toml::node& item : *list) {
        const auto name = item.value_exact<std::string>();
        if (!name) {
          // Uses the item's own line, since a list may run over several lines.
          return at(line_of(item),
                    fmt::format("keys.{} must list key names as texts", std::string(key.str())));
        }
        entry.keys.push_back(*name);
      }
    } else {
      return at(line_of(node), fmt::format("keys.{} must be a key name or a list of them",
                                           std::string(key.str())));
    }
    keys.push_back(std::move(entry));
  }
  return {};
}

Status read_top(std::string_view key, const toml::node& node, Preferences& preferences) {
  // Only table_or_error fills this, and the branches below read it only when the table pointer is
  // null.
  Error error("");
  if (key == "theme") {
    const auto name = node.value_exact<std::string>();
    if (!name) return at(line_of(node), "theme must be a text: dark, light or mono");
    preferences.theme.name = *name;
    preferences.theme.name_line = line_of(node);
    return {};
  }
  if (key == "mouse") {
    const auto on = node.value_exact<bool>();
    if (!on) return at(line_of(node), "mouse must be true or false");
    preferences.mouse = *on;
    return {};
  }
  if (key == "views") {
    const toml::table* table = table_or_error(node, key, error);
    return table ? read_views(*table, preferences.views) : Status(error);
  }
  if (key == "colors") {
    const toml::table* table = table_or_error(node, key, error);
    return table ? read_colors(*table, preferences.theme) : Status(error);
  }
  if (key == "keys") {
    const toml::table* table = table_or_error(node, key, error);
    return table ? read_keys(*table, preferences.keys) : Status(error);
  }
  return at(line_of(node), fmt::format("unknown key {}", shown(key)));
}

}  // namespace

// A value of 4.0 that fmt prints as "4" becomes "4.0", while 2.5 and 1e+20 already have a mark and
// stay as they are. The n in the search set keeps the suffix off nan and inf.
std::string toml_float(double value) {
  std::string text = fmt::format("{}", value);
  // TOML's floats need a fraction or an exponent: 3 would read back as an integer.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

Result<Preferences> parse_preferences(std::string_view text) {
  // Checked before parsing, so oversized text costs no parse. Exactly 65536 bytes still pass.
  if (text.size() > max_preferences_bytes) {
    return Error(fmt::format("line 1: the file is larger than {} bytes", max_preferences_bytes));
  }
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& failure) {
    // Turns the parser's exception into an ordinary error in the same "line N:" form as the
    // others.
    return at(static_cast<int>(failure.source().begin.line), std::string(failure.description()));
  }
  // Filled locally and returned only at the end, so a failure part-way discards whatever was
  // already read.
  Preferences preferences;
  for (const auto& [key, node] : document) {
    if (Status read = read_top(key.str(), node, preferences); !read) return read.error();
  }
  // A table is read in its keys' order; what comes later in the file is checked later.
  const auto by_line = [](const auto& a, const auto& b) { return a.line < b.line; };
  // Stable, so entries sharing a line keep key order: colors = {bid = "red", ask = "green"} gives
  // ask, then bid.
  std::stable_sort(preferences.theme.colors.begin(), preferences.theme.colors.end(), by_line);
  std::stable_sort(preferences.keys.begin(), preferences.keys.end(), by_line);
  return preferences;
}

// Skips absent values, so only views that were set are listed. The order of the calls below is the
// order of the result and has to match view_keys. The keys are views of string literals and
// outlive this call.
std::vector<ViewLine> view_lines(const StartViews& views) {
  std::vector<ViewLine> lines;
  const auto flag = [&](std::string_view key, const std::optional<bool>& value) {
    if (value) lines.push_back({key, *value ? "true" : "false"});
  };
  // Generic because the fields differ in type: heat_grouping is an int, the other two are 64-bit.
  const auto number = [&](std::string_view key, const auto& value) {
    if (value) lines.push_back({key, fmt::format("{}", *value)});
  };
  flag("chart", views.chart);
  flag("luld", views.luld);
  flag("cumulative", views.cumulative);
  flag("walls", views.walls);
  // Goes through toml_float rather than number, so that a whole factor is still written as a
  // float.
  if (views.wall_factor) lines.push_back({"wall_factor", toml_float(*views.wall_factor)});
  flag("size_changes", views.size_changes);
  number("tape_filter", views.tape_filter);
  flag("aggressor", views.aggressor);
  flag("heatmap", views.heatmap);
  number("heat_interval_ms", views.heat_interval_ms);
  number("heat_grouping", views.heat_grouping);
  flag("volume_at_price", views.volume_at_price);
  flag("reconnect", views.reconnect);
  return lines;
}

}  // namespace ladderscope::prefs
