/*
 * Starts the simulator with its stdout on a pipe and learns its ports from the lines printed
 * there, which have to be taken in order: the constructor consumes the first, the first
 * quic_port() call the next. Both go through read_line(), which keeps surplus bytes in buffered_
 * for the following call.
 */
#include "support/relay_sim_process.hpp"

#include "support/child_process.hpp"
#include "support/test_paths.hpp"

namespace ladderscope::testing {

RelaySim::RelaySim(std::vector<std::string> args) {
  if (std::find(args.begin(), args.end(), "--port") == args.end())
    args.insert(args.begin(), {"--port", "0"});
  // Goes in front of the port option: {"--x"} becomes {program, "--port", "0", "--x"}.
  args.insert(args.begin(), test_path("RELAY_SIM_BIN"));
  const ChildWithOutput child = spawn_with_stdout_pipe(std::move(args));
  pid_ = child.pid;
  stdout_ = child.stdout_fd;
  try {
    port_ = read_port();
  } catch (...) {
    stop();  // the destructor does not run for a constructor that throws
    close(stdout_);
    throw;
  }
}

RelaySim::~RelaySim() {
  // stop() leaves pid_ at -1, so a child the test has already stopped is not terminated twice.
  if (pid_ > 0) stop();
  close(stdout_);
}

unsigned short RelaySim::quic_port() {
  // Zero means not read yet. The line can be taken from the pipe only once, so later calls answer
  // from quic_port_.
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

int RelaySim::stop() {
  const int status = terminate_child(pid_);
  pid_ = -1;
  return status;
}

std::string RelaySim::read_line() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (buffered_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{stdout_, POLLIN, 0};
    // Waits in slices of 200 ms so that the deadline is checked again even while the child prints
    // nothing.
    if (poll(&fd, 1, 200) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(stdout_, chunk, sizeof chunk);
    if (got <= 0) break;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
  const auto end = buffered_.find('\n');
  // Without a line feed, after end of file or the deadline, this returns the whole rest, perhaps
  // empty, which the callers' prefix checks then judge.
  std::string line = buffered_.substr(0, end);
  buffered_.erase(0, end == std::string::npos ? buffered_.size() : end + 1);
  return line;
}

unsigned short RelaySim::read_port() {
  const std::string line = read_line();
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line: " + line);
  return static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
}

}  // namespace ladderscope::testing
