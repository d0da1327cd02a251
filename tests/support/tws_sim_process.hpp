#pragma once

// tws-sim as a child process for tests, on a free loopback port, with its event lines kept
// (tws_sim_process.cpp).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ladderscope::testing {

class TwsSim {
 public:
  // Without "--port" in `args` the simulator picks a free port.
  explicit TwsSim(std::vector<std::string> args);

  ~TwsSim() { stop(); }

  unsigned short port() const { return port_; }
  void signal(int number) const { kill(pid_, number); }

  std::vector<std::string> lines() const;

  std::size_t count(const std::string& needle) const;

  // Waits until `times` lines hold `needle`; true if they do within the timeout.
  bool wait_for(const std::string& needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::size_t times = 1) const;

  void stop();

 private:
  void read_lines();

  pid_t pid_ = -1;
  int stdout_ = -1;
  unsigned short port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace ladderscope::testing
