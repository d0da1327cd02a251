#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace ladderscope::sim {

// For latency measurements: one line per marked trade, its mark and the moment (steady clock,
// nanoseconds) the write carrying its frame was issued, "T0000042 123456789012".
class TradeWriteLog {
 public:
  TradeWriteLog() = default;
  ~TradeWriteLog();
  TradeWriteLog(const TradeWriteLog&) = delete;
  TradeWriteLog& operator=(const TradeWriteLog&) = delete;

  // Creates or truncates the file; false when it cannot be opened.
  bool open(const std::string& path);

  void wrote(const std::vector<std::string>& marks, std::chrono::steady_clock::time_point at);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace ladderscope::sim
