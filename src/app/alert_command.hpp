// The trader's own program, run once per alert firing: directly (no shell reads the texts), with
// the firing in its environment and its input and output on /dev/null, so that it can neither
// be steered by market data nor write over the screen. A thread of its own starts each run and
// collects its exit status; the UI and the feed only queue.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_engine.hpp"

namespace ladderscope {

class AlertCommand {
 public:
  explicit AlertCommand(std::string program);
  // Starts what is queued and stops the thread without waiting for any run: runs still going
  // finish on their own.
  ~AlertCommand();
  AlertCommand(const AlertCommand&) = delete;
  AlertCommand& operator=(const AlertCommand&) = delete;

  // Queues one run for `firing`. Beyond `max_queued` waiting runs a firing is skipped and
  // counted; the count goes to a WARN line.
  void run(const AlertFiring& firing);

  static constexpr std::size_t max_queued = 64;
  static constexpr std::size_t max_running = 8;

 private:
  void work();
  void start(const AlertFiring& firing);
  void collect();

  std::string program_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AlertFiring> queued_;
  std::size_t skipped_ = 0;
  bool stopping_ = false;
  std::vector<pid_t> running_;  // the worker's alone
  std::thread worker_;
};

// The environment of a run: `base` without any earlier alert variables, then the firing's.
std::vector<std::string> alert_environment(const char* const* base, const AlertFiring& firing);

}  // namespace ladderscope
