/*
 * A background thread splits the child's stdout into lines_, which mutex_ guards, while the test's
 * thread searches copies of that list. The constructor returns only after the listening line has
 * arrived, because the port is parsed from the output.
 */
#include "support/tws_sim_process.hpp"

#include "support/child_process.hpp"
#include "support/test_paths.hpp"

namespace ladderscope::testing {

TwsSim::TwsSim(std::vector<std::string> args) {
  if (std::find(args.begin(), args.end(), "--port") == args.end())
    args.insert(args.begin(), {"--port", "0"});
  args.insert(args.begin(), {test_path("TWS_SIM_BIN"), "--host", "127.0.0.1"});
  const ChildWithOutput child = spawn_with_stdout_pipe(std::move(args));
  pid_ = child.pid;
  stdout_ = child.stdout_fd;
  try {
    reader_ = std::thread([this] { read_lines(); });
    if (!wait_for("listening on 127.0.0.1:", std::chrono::seconds(20)))
      throw std::runtime_error("tws-sim did not start");
    const std::string first = lines().front();
    port_ = static_cast<unsigned short>(std::stoi(first.substr(first.rfind(':') + 1)));
  } catch (...) {
    stop();  // the destructor does not run for a constructor that throws
    throw;
  }
}

std::vector<std::string> TwsSim::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t TwsSim::count(const std::string& needle) const {
  const auto all = lines();
  // Counts lines, not occurrences: a line holding `needle` twice adds one.
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(),
      [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

bool TwsSim::wait_for(const std::string& needle, std::chrono::milliseconds timeout,
                      std::size_t times) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count(needle) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void TwsSim::stop() {
  // Each step checks its own state, so the destructor may call this again after the test has.
  if (pid_ > 0) {
    terminate_child(pid_);
    pid_ = -1;
  }
  // The reader returns at end of file, so the child is terminated before the join. The descriptor
  // is closed only afterwards, since the reader still uses it until then.
  if (reader_.joinable()) reader_.join();
  if (stdout_ >= 0) {
    close(stdout_);
    stdout_ = -1;
  }
}

void TwsSim::read_lines() {
  // Holds a partial line until its line feed arrives in a later chunk.
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(stdout_, chunk, sizeof chunk);
    if (got <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

}  // namespace ladderscope::testing
