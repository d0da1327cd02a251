#pragma once

// relay-sim as a child process for tests, on a free loopback port.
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
  explicit RelaySim(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "--port") == args.end())
      args.insert(args.begin(), {"--port", "0"});
    args.insert(args.begin(), RELAY_SIM_BIN);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
    port_ = read_port();
  }

  ~RelaySim() {
    if (pid_ > 0) stop();
    close(stdout_);
  }

  unsigned short port() const { return port_; }

  // The QUIC endpoint's port (started with --quic-port), from its own line
  // "quic listening on HOST:PORT" that follows the first.
  unsigned short quic_port() {
    if (quic_port_ == 0) {
      const std::string line = read_line();
      const std::string prefix = "quic listening on ";
      const auto colon = line.rfind(':');
      if (line.rfind(prefix, 0) != 0 || colon == std::string::npos)
        throw std::runtime_error("unexpected quic line: " + line);
      quic_port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
    }
    return quic_port_;
  }
  void signal(int number) const { kill(pid_, number); }

  // Sends SIGTERM and returns the exit status (-1 if it did not exit normally).
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // The next stdout line, without its line feed; what was read past it is kept for later.
  std::string read_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (buffered_.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, 200) <= 0) continue;
      char chunk[256];
      const ssize_t got = read(stdout_, chunk, sizeof chunk);
      if (got <= 0) break;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
    const auto end = buffered_.find('\n');
    std::string line = buffered_.substr(0, end);
    buffered_.erase(0, end == std::string::npos ? buffered_.size() : end + 1);
    return line;
  }

  // The first stdout line is "listening on 127.0.0.1:PORT".
  unsigned short read_port() {
    const std::string line = read_line();
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line: " + line);
    return static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string buffered_;
  unsigned short port_ = 0;
  unsigned short quic_port_ = 0;
};

}  // namespace ladderscope::testing
