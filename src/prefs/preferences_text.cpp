/*
 * Turns preferences into TOML text in two ways: building a whole file from a listing, or editing
 * the start-up views inside existing text. The edit parses the text twice, once for its meaning
 * and once for the source positions of its values, then patches single lines so that comments and
 * layout survive. The result is parsed again and compared with the old preferences before it is
 * returned. Both ways get their view keys and values from view_lines.
 */
#include "prefs/preferences_text.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <algorithm>

namespace ladderscope::prefs {
namespace {

// The separator goes in only once `out` has text, so an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

// The lines of `text`, each without its '\n' (a '\r' before it stays with the line).
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text ending in '\n' yields no extra empty line: "a\n" gives just "a". The caller has to
  // remember the final newline itself.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The end of the scalar value that starts at `from`: views hold booleans and numbers only, so
// the value ends at blank space, a comment, or the next item of an inline table.
std::size_t value_end(const std::string& line, std::size_t from) {
  // For `x = 250 # ms` and `from` 4 this gives 7, so the blank and the comment stay outside the
  // value.
  const std::size_t end = line.find_first_of(" \t\r#,}", from);
  return end == std::string::npos ? line.size() : end;
}

// Fields not set in `top` keep their value from `base`. A new view needs a line here too, or
// with_views would reject its own edit when comparing.
StartViews overlaid(StartViews base, const StartViews& top) {
  const auto take = [](auto& field, const auto& value) {
    if (value) field = value;
  };
  take(base.chart, top.chart);
  take(base.luld, top.luld);
  take(base.cumulative, top.cumulative);
  take(base.walls, top.walls);
  take(base.wall_factor, top.wall_factor);
  take(base.size_changes, top.size_changes);
  take(base.tape_filter, top.tape_filter);
  take(base.aggressor, top.aggressor);
  take(base.heatmap, top.heatmap);
  take(base.heat_interval_ms, top.heat_interval_ms);
  take(base.heat_grouping, top.heat_grouping);
  take(base.volume_at_price, top.volume_at_price);
  take(base.reconnect, top.reconnect);
  return base;
}

}  // namespace

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes above 0x7f would be negative and pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04X}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string format_preferences(const PreferencesListing& listing) {
  std::string out;
  out += "# ladderscope-tui preferences\n\n";
  out += fmt::format("# {}\n", joined(listing.themes, ", "));
  // `theme` and `mouse` must precede the first table header, because TOML assigns every key after
  // a header to that table.
  out += fmt::format("theme = {}\n", toml_string(listing.theme));
  out += "# Wheel and clicks over the ladder move the level cursor.\n";
  out += fmt::format("mouse = {}\n\n", listing.mouse ? "true" : "false");
  out += "# What is on at start-up; the command line's options win over these.\n";
  out += "[views]\n";
  for (const auto& [key, value] : view_lines(listing.views)) {
    out += fmt::format("{} = {}\n", key, value);
  }
  out += "\n# A theme element's colour: a colour's name or \"#rrggbb\". The elements:\n";
  // A long list, folded so that the comment stays readable in an 80-column editor.
  std::string comment = "#";
  for (const auto& element : listing.elements) {
    // The 1 is the space before the element: 70 characters plus a 7-letter element make 78 and
    // fit, an 8-letter one starts a new line.
    if (comment.size() + element.size() + 1 > 78) {
      out += comment + "\n";
      comment = "#";
    }
    comment += " " + element;
  }
  if (comment != "#") out += comment + "\n";
  out += "[colors]\n";
  for (const auto& [element, color] : listing.colors) {
    out += fmt::format("{} = {}\n", element, toml_string(color));
  }
  out += "\n";
  out += "# An action's keys; a key bound here leaves the action it had by default.\n";
  out += "[keys]\n";
  for (const auto& [action, keys] : listing.keys) {
    std::vector<std::string> quoted;
    for (const auto& key : keys) quoted.push_back(toml_string(key));
    out += fmt::format("{} = [{}]\n", action, joined(quoted, ", "));
  }
  return out;
}

Result<std::string> with_views(std::string_view text, const StartViews& views) {
  auto before = parse_preferences(text);
  if (!before) return before.error();
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& failure) {
    return Error(std::string(failure.description()));
  }
  std::vector<std::string> lines = split_lines(text);
  const bool ends_with_newline = text.empty() || text.back() == '\n';

  const toml::table* table = document["views"].as_table();
  // Held back until the loop is over: inserting lines earlier would shift the line numbers that
  // the parsed nodes report.
  std::vector<std::string> missing;
  std::size_t insert_after = 0;  // a line number, 1-based; 0 for none
  for (const auto& [key, value] : view_lines(views)) {
    const toml::node* node = table ? table->get(key) : nullptr;
    if (!node) {
      missing.push_back(fmt::format("{} = {}", key, value));
      continue;
    }
    const auto& begin = node->source().begin;
    if (begin.line == 0 || begin.line > lines.size() || begin.column == 0) {
      return Error("the [views] table cannot be edited in place");
    }
    std::string& line = lines[begin.line - 1];
    // Source positions count from 1, string offsets from 0.
    const std::size_t from = begin.column - 1;
    if (from >= line.size()) return Error("the [views] table cannot be edited in place");
    line.replace(from, value_end(line, from) - from, value);
  }
  if (table) {
    // The table iterates by key, not by file position, so the last line is found as a maximum,
    // starting from the header's line for an empty table.
    insert_after = table->source().begin.line;
    for (const auto& [key, node] : *table) {
      insert_after = std::max<std::size_t>(insert_after, node.source().end.line);
    }
  }
  if (!missing.empty()) {
    if (table && insert_after >= 1 && insert_after <= lines.size()) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_after), missing.begin(),
                   missing.end());
    } else {
      if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
      lines.emplace_back("[views]");
      lines.insert(lines.end(), missing.begin(), missing.end());
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    // A last line without a newline stays that way unless keys were added.
    if (i + 1 < lines.size() || ends_with_newline || !missing.empty()) out += '\n';
  }
  // Whatever form the file took, it must read back with exactly these views and nothing else
  // changed; otherwise it is left as it was.
  auto after = parse_preferences(out);
  if (!after || after->views != overlaid(before->views, views) ||
      after->theme.colors.size() != before->theme.colors.size() ||
      after->keys.size() != before->keys.size() || after->theme.name != before->theme.name ||
      after->mouse != before->mouse) {
    return Error(
        "its [views] table is written in a form this program cannot edit; "
        "write it as a [views] table with one key per line");
  }
  return out;
}

}  // namespace ladderscope::prefs
