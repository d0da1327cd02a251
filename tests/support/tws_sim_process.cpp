#include "support/tws_sim_process.hpp"

#include "support/test_paths.hpp"

namespace ladderscope::testing {

TwsSim::TwsSim(std::vector<std::string> args) {
  if (std::find(args.begin(), args.end(), "--port") == args.end())
    args.insert(args.begin(), {"--port", "0"});
  args.insert(args.begin(), {test_path("TWS_SIM_BIN"), "--host", "127.0.0.1"});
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
  reader_ = std::thread([this] { read_lines(); });
  if (!wait_for("listening on 127.0.0.1:", std::chrono::seconds(20))) {
    stop();
    throw std::runtime_error("tws-sim did not start");
  }
  const std::string first = lines().front();
  port_ = static_cast<unsigned short>(std::stoi(first.substr(first.rfind(':') + 1)));
}

std::vector<std::string> TwsSim::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t TwsSim::count(const std::string& needle) const {
  const auto all = lines();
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
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (stdout_ >= 0) {
    close(stdout_);
    stdout_ = -1;
  }
}

void TwsSim::read_lines() {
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
