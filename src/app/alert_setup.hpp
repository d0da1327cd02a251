#pragma once

#include <string>

#include "alerts/alert_engine.hpp"
#include "async/shared_state.hpp"
#include "config.hpp"

namespace ladderscope {

// The run's alert engine, showing `symbol` with the command line's rules: every firing goes to
// an INFO line and, with --alert-command, to a run of that program.
SharedGuarded<AlertEngine> make_alert_engine(const Args& args, const std::string& symbol);

}  // namespace ladderscope
