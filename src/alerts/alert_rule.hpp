// Alert rules as the trader writes them, e.g. "price>=412.5", "print>=5000", "luld<=1%" or
// "MCSW:ask<=412.30"; parsed without I/O so that the command line and the prompt agree.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace ladderscope {

enum class AlertKind {
  PriceAtLeast,   // price>=X: the last trade
  PriceAtMost,    // price<=X
  BidAtLeast,     // bid>=X: the best bid
  AskAtMost,      // ask<=X: the best ask
  PrintAtLeast,   // print>=N: one print of at least N shares
  LuldWithin,     // luld<=P%: the last trade within P percent of either band limit
  SpreadAtLeast,  // spread>=X
};

struct AlertRule {
  AlertKind kind = AlertKind::PriceAtLeast;
  double threshold = 0.0;  // a price, a share count or a percentage, by kind
  std::string symbol;      // upper case; empty for a rule on whatever symbol is shown
  std::string text;        // the rule as shown and logged, without the symbol

  bool operator==(const AlertRule&) const = default;
};

// The rule in `text` (spaces around the parts allowed), or why it is not one.
Result<AlertRule> parse_alert_rule(std::string_view text);

// The accepted forms, for messages.
inline constexpr std::string_view alert_rule_forms =
    "price>=X, price<=X, bid>=X, ask<=X, print>=N, luld<=P%, spread>=X, optionally SYMBOL: first";

}  // namespace ladderscope
