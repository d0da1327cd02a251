/*
 * Appends timestamped lines to a file through one owned handle. While that handle is null, before
 * open or after it failed, write does nothing.
 */
#include "event_log.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace ladderscope::sim {

EventLog::~EventLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool EventLog::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void EventLog::write(std::string_view line) {
  if (file_ == nullptr) return;
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(now);
  // The remainder below a second is in microseconds and padded to six digits, so 1500 prints as
  // 001500.
  fmt::print(file_, "{:%Y-%m-%dT%H:%M:%S}.{:06}Z {}\n", seconds, (now - seconds).count(), line);
  std::fflush(file_);
}

}  // namespace ladderscope::sim
