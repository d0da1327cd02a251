#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

#include "error.hpp"

namespace ladderscope::log {

// Log levels by target, from directives "target=level" and bare "level" (the default for every
// target). A directive's target matches by plain text prefix, so "ladderscope" covers both
// "ladderscope::ws_client" and "ladderscope_tui"; the longest matching target wins, and among
// directives for the same target the one added last. A target no directive matches is off.
class LogFilter {
 public:
  // Adds one directive, or returns the reason it does not parse.
  Status add(std::string_view directive);

  // Adds every valid directive of a comma-separated list; returns the invalid ones.
  std::vector<std::string> add_list(std::string_view directives);

  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty for a bare level
    spdlog::level::level_enum level;
  };
  std::vector<Directive> directives_;
};

}  // namespace ladderscope::log
