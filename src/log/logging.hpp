#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "error.hpp"
#include "log/filter.hpp"

namespace ladderscope::log {

// Target names of the program's loggers.
inline constexpr std::string_view entry_target = "ladderscope_tui";

// The logger of one target. Safe from any thread and before `install`: until then every
// record is dropped. Callers may keep the pointer; `install` updates it in place.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Creates or truncates the log file (write-only, permission bits 0666 before the umask).
// Records go nowhere until `install`.
Status open_file(const std::string& path);

// Sets every logger's level from `filter` and starts writing records to the opened file, one
// write per record, in the layout
//   2026-01-02T14:30:05.123456Z  INFO ladderscope::ws_client: message
void install(const LogFilter& filter);

// Stops writing and closes the file; loggers drop records again. For tests.
void reset();

// The URL with the value of every "api_key" query parameter masked, for logging.
std::string mask_api_key(std::string_view url);

}  // namespace ladderscope::log
