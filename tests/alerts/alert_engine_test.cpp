/*
 * Feeds hand-written trades, quotes and bands to an AlertEngine and checks two results: the number
 * of firings a call returns, and the list that take_unseen hands over. Rules enter as text through
 * parse_alert_rule after begin_symbol, because a rule that names no symbol belongs to the one
 * current when it is added. No rate limit is set on these engines, so the counts depend on prices,
 * sizes and the armed state of the rules alone.
 */
#include "alerts/alert_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ladderscope {
namespace {

AlertRule rule(const char* text) {
  auto parsed = parse_alert_rule(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// Joins rule text and formatted value, as in "price>=412.50 412.51". Symbol and number are left
// out, so tests about those read the firing itself.
std::vector<std::string> values(const std::vector<AlertFiring>& firings) {
  std::vector<std::string> out;
  for (const auto& f : firings) out.push_back(f.rule + " " + f.value);
  return out;
}

AlertEngine engine_on(const char* symbol, std::initializer_list<const char*> rules) {
  AlertEngine engine;
  engine.begin_symbol(symbol);
  for (const char* text : rules) engine.add(rule(text));
  return engine;
}

TEST(AlertEngineTest, APriceLevelFiresOnceUntilPriceGoesBackByATick) {
  AlertEngine engine = engine_on("MCSW", {"price>=412.50", "price<=0.5"});
  // The rule rearms at 412.49, one cent under its level. 412.495 is only half a cent back, so
  // 412.51 right after it stays silent, while the 412.51 after 412.49 fires. The price<=0.5 rule
  // never matches here.
  const std::pair<double, int> prints[] = {
      {412.40, 0},  {412.50, 1},  // reached
      {412.55, 0},  {412.50, 0},  // hovering at the level: no new firing
      {412.495, 0}, {412.51, 0},  // back by less than a tick
      {412.49, 0},                // back across by a tick: armed again
      {412.51, 1},
  };
  for (const auto& [price, fired] : prints) {
    SCOPED_TRACE(price);
    EXPECT_EQ(engine.on_trade(price, 100), static_cast<std::size_t>(fired));
  }
  EXPECT_EQ(values(engine.take_unseen()),
            (std::vector<std::string>{"price>=412.50 412.50", "price>=412.50 412.51"}));
  // Taking the firings empties the list.
  EXPECT_TRUE(engine.take_unseen().empty());
}

TEST(AlertEngineTest, SubDollarPricesRearmOnAHundredthOfACent) {
  // Under a dollar the tick is 0.0001, so 0.5001 is already one tick back. With a one-cent tick
  // the rule would still be spent at 0.4999.
  AlertEngine engine = engine_on("PNNY", {"price<=0.5"});
  EXPECT_EQ(engine.on_trade(0.5, 100), 1u);
  EXPECT_EQ(engine.on_trade(0.5000, 100), 0u);
  EXPECT_EQ(engine.on_trade(0.5001, 100), 0u);  // rearmed
  EXPECT_EQ(engine.on_trade(0.4999, 100), 1u);
  EXPECT_EQ(values(engine.take_unseen()).back(), "price<=0.5 0.4999");
}

TEST(AlertEngineTest, PrintsFireEveryTimeAndQuotesFollowTheBook) {
  AlertEngine engine =
      engine_on("MCSW", {"print>=5000", "bid>=412.40", "ask<=412.30", "spread>=0.05"});
  EXPECT_EQ(engine.on_trade(412.0, 5000), 1u);
  EXPECT_EQ(engine.on_trade(412.0, 12000), 1u);
  EXPECT_EQ(engine.on_trade(412.0, 4999), 0u);
  // The spread is 0.03 and neither level is reached, so nothing fires.
  EXPECT_EQ(engine.on_quote(412.35, 412.38), 0u);
  EXPECT_EQ(engine.on_quote(std::nullopt, 412.45), 0u);  // no bid: no spread either
  EXPECT_EQ(engine.on_quote(412.40, 412.45), 2u);        // bid reached, spread 0.05
  // The spread shrinks to 0.02 here, which is what rearms its rule for the next quote.
  EXPECT_EQ(engine.on_quote(412.28, 412.30), 1u);        // ask reached; bid back by 0.12
  EXPECT_EQ(engine.on_quote(412.41, 412.46), 2u);        // bid and spread armed again
  EXPECT_EQ(
      values(engine.take_unseen()),
      (std::vector<std::string>{"print>=5000 5,000", "print>=5000 12,000", "bid>=412.40 412.40",
                                "spread>=0.05 0.0500", "ask<=412.30 412.30", "bid>=412.40 412.41",
                                "spread>=0.05 0.0500"}));
}

TEST(AlertEngineTest, TheBandRuleNeedsABandAndAPrice) {
  AlertEngine engine = engine_on("MCSW", {"luld<=1%"});
  EXPECT_EQ(engine.on_trade(100.0, 100), 0u);   // no band yet
  EXPECT_EQ(engine.on_band(105.0, 95.0), 0u);   // 5 % away
  // The distance is a share of the price: 0.80 / 104.20 = 0.768 %, shown as 0.77%. Divided by the
  // limit it would show 0.76%.
  EXPECT_EQ(engine.on_trade(104.20, 100), 1u);  // 0.77 % below the upper limit
  EXPECT_EQ(engine.on_trade(103.80, 100), 0u);  // out, but not by a tick beyond 1 %
  EXPECT_EQ(engine.on_trade(103.50, 100), 0u);  // armed again
  // A band alone can fire the rule, judged against the last trade: (104.00 - 103.50) / 103.50 =
  // 0.48 %.
  EXPECT_EQ(engine.on_band(104.0, 94.0), 1u);   // the band moved to the price
  EXPECT_EQ(values(engine.take_unseen()),
            (std::vector<std::string>{"luld<=1% 0.77%", "luld<=1% 0.48%"}));
}

TEST(AlertEngineTest, SymbolRulesOutliveASwitchAndPlainRulesEndWithTheirSymbol) {
  AlertEngine engine = engine_on("MCSW", {"price>=100", "ABAT:price>=10", "MCSW:print>=1"});
  std::vector<std::string> heard;
  engine.set_listener([&](const AlertFiring& f) { heard.push_back(f.symbol + " " + f.rule); });
  EXPECT_EQ(engine.on_trade(101.0, 1), 2u);

  engine.begin_symbol("ABAT");
  EXPECT_EQ(engine.active_rules().size(), 1u);
  EXPECT_EQ(engine.on_trade(101.0, 1), 1u);  // only ABAT:price>=10

  engine.begin_symbol("MCSW");  // the plain rule went with the first MCSW session
  ASSERT_EQ(engine.active_rules().size(), 1u);
  EXPECT_EQ(engine.active_rules()[0].text, "print>=1");
  EXPECT_EQ(engine.on_trade(101.0, 1), 1u);
  engine.add(rule("price>=200"));  // added at the prompt: for the symbol shown
  // Size 0 keeps print>=1 silent, so the one firing is the new price rule.
  EXPECT_EQ(engine.on_trade(200.0, 0), 1u);

  EXPECT_EQ(heard, (std::vector<std::string>{"MCSW price>=100", "MCSW print>=1", "ABAT price>=10",
                                             "MCSW print>=1", "MCSW price>=200"}));
  const auto unseen = engine.take_unseen();
  ASSERT_EQ(unseen.size(), 5u);
  // Neither the unseen list nor the numbering restarts with a new symbol: 2 + 1 + 1 + 1 firings.
  EXPECT_EQ(unseen.back().number, 5u);
}

TEST(AlertEngineTest, KeepsOnlyTheLatestUnseenFirings) {
  AlertEngine engine = engine_on("MCSW", {"print>=1"});
  for (int i = 1; i <= 40; ++i) engine.on_trade(1.0, i);
  const auto unseen = engine.take_unseen();
  ASSERT_EQ(unseen.size(), AlertEngine::kept_unseen);
  EXPECT_EQ(unseen.back().value, "40");
  // Numbers count dropped firings too, so the last one is 40 however few are kept.
  EXPECT_EQ(unseen.back().number, 40u);
}

}  // namespace
}  // namespace ladderscope
