// The trader's own program, run once per alert firing: directly (no shell reads the texts), in
// a session of its own (no controlling terminal), with input and output on /dev/null, no other
// descriptor and only the firing in its environment, so that it can neither be steered by
// market data nor write over the screen. A thread of its own starts each run, stops a run that
// takes too long and collects exit statuses; the UI and the feed only queue.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_engine.hpp"
#include "alerts/rate_limit.hpp"

namespace ladderscope {

class AlertCommand {
 public:
  struct Limits {
    std::chrono::milliseconds run_time{10'000};  // then SIGTERM, with a WARN
    std::chrono::milliseconds grace{2'000};      // after SIGTERM, then SIGKILL
    std::chrono::milliseconds quit_wait{1'000};  // at quit, before SIGTERM to runs still going
  };

  // `program` is run as it is (a path, looked up at start). WARN lines go through `lines` when
  // given.
  explicit AlertCommand(std::string program);
  AlertCommand(std::string program, Limits limits, std::shared_ptr<LineBudget> lines = nullptr);
  // Starts what is queued within the running cap and drops the rest (one WARN with the count),
  // waits at most quit_wait for the runs going, then sends them SIGTERM and returns.
  ~AlertCommand();
  AlertCommand(const AlertCommand&) = delete;
  AlertCommand& operator=(const AlertCommand&) = delete;

  // Queues one run for `firing`. Beyond `max_queued` waiting runs a firing is skipped and
  // counted; the count goes to a WARN line.
  void run(const AlertFiring& firing);

  static constexpr std::size_t max_queued = 64;
  static constexpr std::size_t max_running = 8;

 private:
  using Clock = std::chrono::steady_clock;
  struct Running {
    pid_t pid;
    Clock::time_point started;
    std::optional<Clock::time_point> terminated;  // when SIGTERM went
  };

  void work();
  void start(const AlertFiring& firing);
  void collect();
  void stop_overdue();
  void finish_at_quit();
  void warn(const std::string& line);

  std::string program_;
  Limits limits_;
  std::shared_ptr<LineBudget> lines_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AlertFiring> queued_;
  std::size_t skipped_ = 0;
  bool stopping_ = false;
  std::vector<Running> running_;  // the worker's alone
  std::thread worker_;
};

// The environment of a run: the firing's three variables and nothing else.
std::vector<std::string> alert_environment(const AlertFiring& firing);

}  // namespace ladderscope
