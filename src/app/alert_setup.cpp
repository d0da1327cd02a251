#include "app/alert_setup.hpp"

#include <memory>

#include "app/alert_command.hpp"
#include "log/logging.hpp"

namespace ladderscope {

SharedGuarded<AlertEngine> make_alert_engine(const Args& args, const std::string& symbol) {
  auto engine = make_guarded<AlertEngine>();
  AlertEngine& alerts = engine->value;
  alerts.begin_symbol(symbol);
  for (const AlertRule& rule : args.alerts) alerts.add(rule);

  // A rule fires at most once a second, and alerts write at most five lines a second in all:
  // a flood of prints is counted, not logged line by line.
  auto lines = std::make_shared<LineBudget>(5);
  alerts.limit_rate([] { return AlertClock::now(); }, lines);

  std::shared_ptr<AlertCommand> command;
  if (args.alert_command && !args.alert_command->empty())
    command = std::make_shared<AlertCommand>(*args.alert_command, AlertCommand::Limits{}, lines);
  alerts.set_listener([logger = log::get("ladderscope::alerts"), command](const AlertFiring& f) {
    if (f.logged) logger->info(alert_log_line(f));
    if (command) command->run(f);
  });
  return engine;
}

}  // namespace ladderscope
