/*
 * Parses one alert rule from left to right: an optional symbol up to the first colon, a subject, a
 * two-character relation and a value. Subject and relation together select a row of the forms
 * table, and its kind decides how the value is checked. The first part that does not fit ends the
 * parse with an error quoting the text.
 */
#include "alerts/alert_rule.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace ladderscope {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

struct Form {
  std::string_view subject;
  std::string_view relation;
  AlertKind kind;
};

constexpr std::array<Form, 7> forms{{
    {"price", ">=", AlertKind::PriceAtLeast},
    {"price", "<=", AlertKind::PriceAtMost},
    {"bid", ">=", AlertKind::BidAtLeast},
    {"ask", "<=", AlertKind::AskAtMost},
    {"print", ">=", AlertKind::PrintAtLeast},
    {"luld", "<=", AlertKind::LuldWithin},
    {"spread", ">=", AlertKind::SpreadAtLeast},
}};

std::optional<double> number(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  // from_chars ignores the locale and stops at the first character it cannot use, so "5x" is
  // refused by comparing stop with end. It also accepts "inf" and "nan", which isfinite turns
  // away.
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

bool is_symbol(std::string_view text) {
  if (text.empty() || text.size() > 12) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string shown_value(AlertKind kind, std::string_view value) {
  std::string out(value);
  if (kind == AlertKind::LuldWithin) out += '%';
  return out;
}

}  // namespace

Result<AlertRule> parse_alert_rule(std::string_view text) {
  std::string_view rest = trimmed(text);
  if (rest.empty()) return Error("empty alert rule");
  AlertRule rule;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    const std::string_view symbol = trimmed(rest.substr(0, colon));
    if (!is_symbol(symbol))
      return Error("'" + std::string(symbol) + "' is not a symbol in alert rule '" +
                   std::string(rest) + "'");
    rule.symbol = upper(symbol);
    rest = trimmed(rest.substr(colon + 1));
  }
  const auto relation_at = rest.find_first_of("<>=");
  // Without a relation this takes the whole rest, which is harmless because the next check
  // returns. Subjects are matched as typed: "Price" is unknown, while a symbol may be in lower
  // case.
  const std::string_view subject = trimmed(rest.substr(0, relation_at));
  if (relation_at == std::string_view::npos)
    return Error("alert rule '" + std::string(rest) + "' has no >= or <=; use " +
                 std::string(alert_rule_forms));
  // Two characters are taken whatever they are, so "price>5" yields ">5" and "price=5" yields
  // "=5"; neither is in the table, and both end as unknown rules.
  const std::string_view relation = rest.substr(relation_at, 2);
  const Form* form = nullptr;
  for (const Form& candidate : forms) {
    if (candidate.subject == subject && candidate.relation == relation) form = &candidate;
  }
  if (form == nullptr)
    return Error("unknown alert rule '" + std::string(rest) + "'; use " +
                 std::string(alert_rule_forms));
  std::string_view value_text = trimmed(rest.substr(relation_at + relation.size()));
  if (form->kind == AlertKind::LuldWithin) {
    if (!value_text.ends_with('%'))
      return Error("alert rule '" + std::string(rest) + "' needs a percentage, e.g. luld<=1%");
    // The sign is cut off for number() and put back by shown_value, so "luld <= 1 %" gets a
    // threshold of 1 and the text "luld<=1%".
    value_text = trimmed(value_text.substr(0, value_text.size() - 1));
  }
  const std::optional<double> value = number(value_text);
  if (!value || *value <= 0.0)
    return Error("alert rule '" + std::string(rest) + "' needs a positive number after " +
                 std::string(relation));
  if (form->kind == AlertKind::PrintAtLeast && *value != std::floor(*value))
    return Error("alert rule '" + std::string(rest) + "' needs a whole number of shares");
  rule.kind = form->kind;
  rule.threshold = *value;
  // Joined from the trimmed parts, so spacing is evened out but the number stays as typed: "price
  // >= 412.50" becomes "price>=412.50".
  rule.text = std::string(subject) + std::string(relation) + shown_value(form->kind, value_text);
  return rule;
}

}  // namespace ladderscope
