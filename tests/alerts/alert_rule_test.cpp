/*
 * Checks parse_alert_rule through two tables, one of texts it accepts and one of texts it refuses.
 * Accepted texts are compared field by field; refused ones by a fragment of the error's
 * description.
 */
#include "alerts/alert_rule.hpp"

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

struct ValidCase {
  const char* text;
  AlertKind kind;
  double threshold;
  const char* symbol;
  // The rule's text without symbol and spaces.
  const char* shown;
};

TEST(AlertRuleTest, ParsesEveryFormWithAnOptionalSymbol) {
  // The last row shows all the clean-up at once: "brk.b : luld <= 2 %" gives the symbol BRK.B, the
  // threshold 2.0 (percent, not 0.02) and the text luld<=2%. The text keeps the digits as typed:
  // 412.30 does not become 412.3.
  const ValidCase cases[] = {
      {"price>=412.5", AlertKind::PriceAtLeast, 412.5, "", "price>=412.5"},
      {" price <= 410 ", AlertKind::PriceAtMost, 410.0, "", "price<=410"},
      {"bid>=412.30", AlertKind::BidAtLeast, 412.30, "", "bid>=412.30"},
      {"ask<=0.5123", AlertKind::AskAtMost, 0.5123, "", "ask<=0.5123"},
      {"print>=5000", AlertKind::PrintAtLeast, 5000.0, "", "print>=5000"},
      {"luld<=1.5%", AlertKind::LuldWithin, 1.5, "", "luld<=1.5%"},
      {"spread>=0.05", AlertKind::SpreadAtLeast, 0.05, "", "spread>=0.05"},
      {"MCSW:price>=412.5", AlertKind::PriceAtLeast, 412.5, "MCSW", "price>=412.5"},
      {"brk.b : luld <= 2 %", AlertKind::LuldWithin, 2.0, "BRK.B", "luld<=2%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto rule = parse_alert_rule(c.text);
    ASSERT_TRUE(rule) << rule.error().describe();
    EXPECT_EQ(rule->kind, c.kind);
    EXPECT_DOUBLE_EQ(rule->threshold, c.threshold);
    EXPECT_EQ(rule->symbol, c.symbol);
    EXPECT_EQ(rule->text, c.shown);
  }
}

TEST(AlertRuleTest, RefusesWhatIsNotARuleAndSaysWhy) {
  // The reason shows which check refused the text. In A:B:price>=1 the first colon ends the
  // symbol, so B:price is left as an unknown form. luld<=1 lacks its percent sign, while luld<=%
  // has the sign but no number. 1e999 is too large for a double and is refused, not taken as
  // infinity.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"price", "no >= or <="},
      {"price>412", "unknown alert rule"},
      {"price=>412", "unknown alert rule"},
      {"bid<=412", "unknown alert rule"},  // only the forms traders asked for
      {"volume>=1000", "unknown alert rule"},
      {"price>=", "positive number"},
      {"price>=abc", "positive number"},
      {"price>=-1", "positive number"},
      {"price>=0", "positive number"},
      {"price>=nan", "positive number"},
      {"price>=1e999", "positive number"},
      {"price>=412.5x", "positive number"},
      {"print>=10.5", "whole number"},
      {"luld<=1", "percentage"},
      {"luld<=%", "positive number"},
      {":price>=1", "not a symbol"},
      {"MC SW:price>=1", "not a symbol"},
      {"A:B:price>=1", "unknown alert rule"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    const auto rule = parse_alert_rule(text);
    ASSERT_FALSE(rule);
    // Only a fragment is looked for, so the wording around it may change.
    EXPECT_NE(rule.error().describe().find(why), std::string::npos) << rule.error().describe();
  }
}

}  // namespace
}  // namespace ladderscope
