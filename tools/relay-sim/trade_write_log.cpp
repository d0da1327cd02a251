/*
 * Writes trade marks with their write times to a C stdio file, and records nothing unless open()
 * has succeeded.
 */
#include "trade_write_log.hpp"

#include <fmt/format.h>

namespace ladderscope::sim {

TradeWriteLog::~TradeWriteLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TradeWriteLog::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void TradeWriteLog::wrote(const std::vector<std::string>& marks,
                          std::chrono::steady_clock::time_point at) {
  if (file_ == nullptr || marks.empty()) return;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  for (const auto& mark : marks) fmt::print(file_, "{} {}\n", mark, nanos);
  // Flushed per batch, so the lines reach the file while the simulator still runs.
  std::fflush(file_);
}

}  // namespace ladderscope::sim
