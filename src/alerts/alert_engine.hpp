// Which alert rules fire, fed the market as it moves. A level rule fires once when its level
// is reached and is armed again only after the value has gone back across by one tick or more,
// so that a price hovering at the level does not fire again and again; a print rule fires for
// every print large enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_rule.hpp"
#include "alerts/rate_limit.hpp"

namespace ladderscope {

struct AlertFiring {
  std::string symbol;
  std::string rule;          // the rule's text, without the symbol
  std::string value;         // what fired it, as shown: "412.52", "12,000", "0.84%"
  std::uint64_t number = 0;  // counts the run's firings from 1
  // With a rate limit: the rule's firings held back since its last one shown (or not logged).
  std::uint64_t held_back = 0;
  bool logged = true;  // false: the line budget was spent; the count goes to the next line

  bool operator==(const AlertFiring&) const = default;
};

// The smallest price step: a cent, or a hundredth of a cent below one dollar.
double price_tick(double price);

class AlertEngine {
 public:
  using Listener = std::function<void(const AlertFiring&)>;

  // Rules given with a symbol stay for the whole run and act while that symbol is shown;
  // plain rules act on the symbol shown when they were added and end with it.
  void add(AlertRule rule);
  // A new session shows `symbol`: plain rules of another symbol go, every rule is armed
  // again and what was known of the market is forgotten.
  void begin_symbol(std::string symbol);

  // The market as it moves; each returns how many rules fired.
  std::size_t on_trade(double price, std::int64_t size);
  std::size_t on_quote(std::optional<double> bid, std::optional<double> ask);
  std::size_t on_band(double limit_up, double limit_down);

  // Called for each firing, as it happens (under whatever lock guards the engine).
  void set_listener(Listener listener) { listener_ = std::move(listener); }

  // From now on each rule fires at most once a second by `clock`; the firings in between are
  // counted into the next one's held_back. With `lines`, a firing whose log line the budget
  // refuses is marked not logged, and counted into the next one as well.
  void limit_rate(std::function<AlertClock::time_point()> clock,
                  std::shared_ptr<LineBudget> lines = nullptr);
  // The firings since the last call, oldest first; at most the last `kept_unseen`.
  std::vector<AlertFiring> take_unseen();
  static constexpr std::size_t kept_unseen = 16;

  // The rules acting now, in the order added.
  std::vector<AlertRule> active_rules() const;

 private:
  struct Watched {
    AlertRule rule;
    std::string owner;  // the symbol a plain rule belongs to
    bool armed = true;
    RateGate gate;
  };
  bool acts(const Watched& watched) const;
  void check_level(Watched& watched, double value, double tick);  // tick: the value's step
  void check_luld(Watched& watched);
  void fire(Watched& watched, std::string value);

  std::vector<Watched> rules_;
  std::string symbol_;
  std::optional<double> last_price_;
  double limit_up_ = 0.0;
  double limit_down_ = 0.0;
  std::deque<AlertFiring> unseen_;
  std::uint64_t fired_ = 0;
  Listener listener_;
  std::function<AlertClock::time_point()> clock_;  // empty: no rate limit
  std::shared_ptr<LineBudget> lines_;
};

// The INFO line of a firing: "Alert MCSW price>=412.5 fired at 412.52", and when firings were
// held back before it, " (fired 3,412 more times)".
std::string alert_log_line(const AlertFiring& firing);

}  // namespace ladderscope
