/*
 * Turns trades, quotes and price bands into alert firings. Each market call walks the rules whose
 * owner is the current symbol and sends them through check_level or check_luld, which keep the
 * armed state, or straight to fire. There the optional rate limits apply before the firing is
 * numbered, told to the listener and queued for take_unseen. The returned counts are the growth of
 * fired_, so firings stopped by a rule's gate are not in them.
 */
#include "alerts/alert_engine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace ladderscope {
namespace {

// Prices arrive as doubles; a level typed as 412.5 must be reached by a print of 412.50.
constexpr double tolerance = 1e-9;

bool at_least(AlertKind kind) {
  return kind == AlertKind::PriceAtLeast || kind == AlertKind::BidAtLeast ||
         kind == AlertKind::SpreadAtLeast;
}

std::string price_value(double price) {
  return std::fabs(price) < 1.0 ? fmt::format("{:.4f}", price) : fmt::format("{:.2f}", price);
}

std::string shares_value(std::int64_t size) {
  std::string digits = std::to_string(size < 0 ? -size : size);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return size < 0 ? "-" + out : out;
}

}  // namespace

double price_tick(double price) {
  return std::fabs(price) < 1.0 ? 0.0001 : 0.01;
}

void AlertEngine::add(AlertRule rule) {
  // Taken before the rule is moved away. rule.symbol itself stays empty for a plain rule, which is
  // how begin_symbol later tells it from one given with a symbol.
  std::string owner = rule.symbol.empty() ? symbol_ : rule.symbol;
  rules_.push_back(Watched{std::move(rule), std::move(owner), true, RateGate()});
}

void AlertEngine::begin_symbol(std::string symbol) {
  symbol_ = std::move(symbol);
  // Beginning the same symbol again keeps its plain rules. The gates are left alone, so a rule's
  // rate limit runs on across sessions.
  std::erase_if(rules_,
                [&](const Watched& w) { return w.rule.symbol.empty() && w.owner != symbol_; });
  for (Watched& w : rules_) w.armed = true;
  last_price_.reset();
  limit_up_ = limit_down_ = 0.0;
}

bool AlertEngine::acts(const Watched& watched) const {
  return watched.owner == symbol_;
}

void AlertEngine::limit_rate(std::function<AlertClock::time_point()> clock,
                             std::shared_ptr<LineBudget> lines) {
  clock_ = std::move(clock);
  lines_ = std::move(lines);
}

void AlertEngine::fire(Watched& watched, std::string value) {
  std::uint64_t held_back = 0;
  bool logged = true;
  if (clock_) {
    const auto now = clock_();
    if (!watched.gate.admit(now)) return;
    held_back = watched.gate.held_back();
    if (lines_ && !lines_->admit(now)) {
      logged = false;
      // This firing and those it was to report go back to the gate: with 7 held back, 8 wait for
      // the next one. The firing still reaches the listener and the queue, marked not logged.
      watched.gate.hold_back(1 + held_back);
    }
  }
  AlertFiring firing{symbol_, watched.rule.text, std::move(value), ++fired_, held_back, logged};
  if (listener_) listener_(firing);
  unseen_.push_back(std::move(firing));
  while (unseen_.size() > kept_unseen) unseen_.pop_front();
}

// For price>=412.5 with a tick of 0.01, a print of 412.50 fires and disarms, and 412.49 arms
// again. Disarming comes before fire, so a crossing that the gate holds back is used up too.
void AlertEngine::check_level(Watched& watched, double value, double tick) {
  const AlertKind kind = watched.rule.kind;
  const double level = watched.rule.threshold;
  const bool reached = at_least(kind) ? value >= level - tolerance : value <= level + tolerance;
  if (watched.armed && reached) {
    watched.armed = false;
    fire(watched, price_value(value));
    return;
  }
  const bool back_across =
      at_least(kind) ? value <= level - tick + tolerance : value >= level + tick - tolerance;
  if (!watched.armed && back_across) watched.armed = true;
}

void AlertEngine::check_luld(Watched& watched) {
  if (!last_price_ || *last_price_ <= 0.0 || limit_up_ <= 0.0 || limit_down_ <= 0.0) return;
  const double price = *last_price_;
  // With a last price of 100, limits of 101 and 90 and luld<=1%, the distance is 1 and so is the
  // allowed part of the price: it fires as 1.00%, and is armed again at a distance of 1.01.
  const double distance = std::min(std::fabs(limit_up_ - price), std::fabs(price - limit_down_));
  const double allowed = watched.rule.threshold / 100.0 * price;
  if (watched.armed && distance <= allowed + tolerance) {
    watched.armed = false;
    fire(watched, fmt::format("{:.2f}%", distance / price * 100.0));
    return;
  }
  if (!watched.armed && distance >= allowed + price_tick(price) - tolerance) watched.armed = true;
}

std::size_t AlertEngine::on_trade(double price, std::int64_t size) {
  const std::uint64_t before = fired_;
  last_price_ = price;
  for (Watched& w : rules_) {
    if (!acts(w)) continue;
    switch (w.rule.kind) {
      case AlertKind::PriceAtLeast:
      case AlertKind::PriceAtMost:
        check_level(w, price, price_tick(price));
        break;
      case AlertKind::PrintAtLeast:
        // Print rules have no armed state: each large print calls fire, and only the gate can hold
        // it back.
        if (static_cast<double>(size) >= w.rule.threshold) fire(w, shares_value(size));
        break;
      case AlertKind::LuldWithin:
        check_luld(w);
        break;
      default:
        break;
    }
  }
  return static_cast<std::size_t>(fired_ - before);
}

std::size_t AlertEngine::on_quote(std::optional<double> bid, std::optional<double> ask) {
  const std::uint64_t before = fired_;
  for (Watched& w : rules_) {
    if (!acts(w)) continue;
    if (w.rule.kind == AlertKind::BidAtLeast && bid) check_level(w, *bid, price_tick(*bid));
    if (w.rule.kind == AlertKind::AskAtMost && ask) check_level(w, *ask, price_tick(*ask));
    // The step comes from the bid, not the spread: a spread of 0.02 on a 412 stock would otherwise
    // count as a price below one dollar and arm again after 0.0001.
    if (w.rule.kind == AlertKind::SpreadAtLeast && bid && ask)
      check_level(w, *ask - *bid, price_tick(*bid));
  }
  return static_cast<std::size_t>(fired_ - before);
}

std::size_t AlertEngine::on_band(double limit_up, double limit_down) {
  const std::uint64_t before = fired_;
  limit_up_ = limit_up;
  limit_down_ = limit_down;
  for (Watched& w : rules_) {
    if (acts(w) && w.rule.kind == AlertKind::LuldWithin) check_luld(w);
  }
  return static_cast<std::size_t>(fired_ - before);
}

std::string alert_log_line(const AlertFiring& firing) {
  std::string line =
      fmt::format("Alert {} {} fired at {}", firing.symbol, firing.rule, firing.value);
  if (firing.held_back > 0)
    line += fmt::format(" (fired {} more times)", grouped(firing.held_back));
  return line;
}

std::vector<AlertFiring> AlertEngine::take_unseen() {
  std::vector<AlertFiring> out(std::make_move_iterator(unseen_.begin()),
                               std::make_move_iterator(unseen_.end()));
  unseen_.clear();
  return out;
}

std::vector<AlertRule> AlertEngine::active_rules() const {
  std::vector<AlertRule> out;
  for (const Watched& w : rules_)
    if (acts(w)) out.push_back(w.rule);
  return out;
}

}  // namespace ladderscope
