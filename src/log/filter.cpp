/*
 * Decides which log level applies to a target. Directives of the form target=level, or a bare
 * level for every target, are parsed singly or from a comma-separated list and kept in the order
 * given. A lookup then picks the most specific one that matches.
 */
#include "log/filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace ladderscope::log {
namespace {

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 7> names{{
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"off", spdlog::level::off},
  }};
  for (const auto& [known, level] : names) {
    // Only the given name is lowered, so the names in the table must be lower case.
    if (std::ranges::equal(name, known, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return level;
    }
  }
  return std::nullopt;
}

}  // namespace

Status LogFilter::add(std::string_view directive) {
  const std::string_view text = trim(directive);
  // The split is at the first equals sign: "feed=a=b" gives the level name "a=b", which is
  // rejected.
  const auto equals = text.find('=');
  const std::string_view target =
      equals == std::string_view::npos ? "" : trim(text.substr(0, equals));
  const std::string_view level_name =
      equals == std::string_view::npos ? text : trim(text.substr(equals + 1));

  // "=info" is an error, not another way to write the bare level "info".
  if (equals != std::string_view::npos && target.empty()) {
    return Error(fmt::format("invalid log filter directive \"{}\": the target is empty", text));
  }
  const auto level = parse_level(level_name);
  if (!level) {
    return Error(fmt::format(
        "invalid log filter directive \"{}\": \"{}\" is not a level (trace, debug, info, warn, "
        "error or off)",
        text, level_name));
  }
  directives_.push_back({std::string(target), *level});
  return {};
}

// Invalid items are collected and returned while the valid ones around them still take effect.
// Empty items, as in "info,,feed=debug", are skipped.
std::vector<std::string> LogFilter::add_list(std::string_view directives) {
  std::vector<std::string> invalid;
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const std::string_view item = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? "" : directives.substr(comma + 1);
    if (!item.empty() && !add(item)) invalid.emplace_back(item);
  }
  return invalid;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    // Targets match as plain text prefixes, so "feed" also covers "feedback"; the empty target of
    // a bare level matches everything.
    if (!target.starts_with(directive.target)) continue;
    // The longest prefix wins, and on equal length the later directive. With "info,feed=debug",
    // "feed.ws" gets debug and "book" gets info.
    if (!best || directive.target.size() >= best->target.size()) best = &directive;
  }
  // Without a bare level, targets that no directive matches are not logged.
  return best ? best->level : spdlog::level::off;
}

}  // namespace ladderscope::log
