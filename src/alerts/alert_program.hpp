// The alert command as it will be run: checked once at start, so that a typo is refused like a
// bad rule instead of failing at every firing.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace ladderscope {

// The program `name` names: a name with a slash as it is, any other looked up in the
// directories of `path_list` (the PATH variable; may be null) as a shell would. It must be a
// regular file this user may execute. Returns the path to run.
Result<std::string> find_alert_program(std::string_view name, const char* path_list);

}  // namespace ladderscope
