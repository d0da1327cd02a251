#pragma once

#include <string>
#include <string_view>

#include "config.hpp"
#include "error.hpp"

namespace ladderscope {

// What start-up hands to the symbol loop.
struct Startup {
  Args args;           // the command line with the saved settings laid over it
  std::string symbol;  // upper-cased
};

// Start-up after the command line is parsed: lays `saved` over the arguments, requires a
// symbol (touching nothing before that check), upper-cases it, creates the log file, installs
// the log filter built from `env_directives` (the logging environment variable, may be null)
// and the log level, and writes the mode line.
Result<Startup> start_up(Args args, const SavedSettings& saved, const char* env_directives);

}  // namespace ladderscope
