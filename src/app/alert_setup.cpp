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

  std::shared_ptr<AlertCommand> command;
  if (args.alert_command && !args.alert_command->empty())
    command = std::make_shared<AlertCommand>(*args.alert_command);
  alerts.set_listener([logger = log::get("ladderscope::alerts"), command](const AlertFiring& f) {
    logger->info("Alert {} {} fired at {}", f.symbol, f.rule, f.value);
    if (command) command->run(f);
  });
  return engine;
}

}  // namespace ladderscope
