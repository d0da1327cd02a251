#pragma once

// relay-sim as a child process for tests, on a free loopback port (relay_sim_process.cpp).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ladderscope::testing {

// The simulator as a child process, started on a free port; stopped with SIGTERM.
class RelaySim {
 public:
  // Without "--port" in `args` the simulator picks a free port.
  explicit RelaySim(std::vector<std::string> args);
  ~RelaySim();

  unsigned short port() const { return port_; }

  // The QUIC endpoint's port (started with --quic-port), from its own line
  // "quic listening on HOST:PORT" that follows the first.
  unsigned short quic_port();
  void signal(int number) const { kill(pid_, number); }

  // Sends SIGTERM and returns the exit status (-1 if it did not exit normally).
  int stop();

 private:
  // The next stdout line, without its line feed; what was read past it is kept for later.
  std::string read_line();

  // The first stdout line is "listening on 127.0.0.1:PORT".
  unsigned short read_port();

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string buffered_;
  unsigned short port_ = 0;
  unsigned short quic_port_ = 0;
};

}  // namespace ladderscope::testing
