#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ladderscope::sim {

// A plain line log of what clients did, for tests to read: one line per event, flushed at once,
//   2026-01-02T14:30:05.123456Z #3 l2 text <- {"action":"subscribe","symbol":"ABAT"}
// Without a path it writes nothing.
class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Creates or truncates the file; false when it cannot be opened.
  bool open(const std::string& path);

  void write(std::string_view line);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace ladderscope::sim
