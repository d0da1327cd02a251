// Wire to screen on a busy market: how long from relay-sim writing a trade's WebSocket frame to
// the socket until the viewer's screen, read through a pseudo-terminal as a terminal would read
// it, shows that trade; and what the viewer spends meanwhile, whole and on its UI thread.
//
//   wire_to_screen [SECONDS [RATE [TRADE_SHARE]]]   (defaults: 20, 2500, 0.45)
//
// RATE and TRADE_SHARE are relay-sim's --rate and --trade-share; the defaults make about 200
// trades and 2,000 book changes a second (each trade also changes the book and the day volume).
// The figures printed include the rates measured: trades written, book updates shown.
//
// relay-sim gives every trade a unique time text ("T0000042", shown in the trades panel's time
// column) and logs the steady-clock moment each one's frame was written. The viewer runs as its
// own process on the pseudo-terminal; a reader replays what it draws through a model terminal
// and notes when each mark first shows. The first two seconds (connection, snapshot) are left
// out of the figures.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_test_paths.hpp"
#include "support/ansi_screen.hpp"
#include "support/pty.hpp"
#include "support/relay_sim_process.hpp"
#include "support/test_paths.hpp"

namespace {

using namespace ladderscope;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int columns = 160;
constexpr int lines = 50;
constexpr auto warm_up = 2s;

std::string screen_text(const term::Buffer& buffer) {
  std::string text;
  for (const auto& line : buffer.to_lines()) text += line + '\n';
  return text;
}

// The viewer on the pseudo-terminal's slave side, as its controlling terminal.
pid_t start_viewer(int slave, const std::vector<std::string>& args, const fs::path& home) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  for (int fd : {0, 1, 2}) ::dup2(slave, fd);
  ::setenv("HOME", home.c_str(), 1);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// CPU seconds (user and system) from a /proc stat line.
double cpu_seconds(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Cpu {
  double program = 0;
  double ui_thread = 0;  // the main thread runs the UI
};

Cpu cpu_of(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {cpu_seconds(proc + "/stat"),
          cpu_seconds(proc + "/task/" + std::to_string(pid) + "/stat")};
}

std::optional<long> updates_shown(const std::string& text) {
  static const std::regex updates("Updates: ([0-9]+)");
  std::smatch match;
  if (!std::regex_search(text, match, updates)) return std::nullopt;
  return std::stol(match[1]);
}

}  // namespace

int main(int argc, char** argv) {
  bench::use_built_test_paths();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string rate = argc > 2 ? argv[2] : "2500";
  const std::string trade_share = argc > 3 ? argv[3] : "0.45";

  const fs::path dir = fs::temp_directory_path() / ("wire-to-screen-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  const fs::path marks_path = dir / "marks";
  std::optional<testing::RelaySim> sim;
  sim.emplace(std::vector<std::string>{"--host", "127.0.0.1", "--seed", "7", "--rate", rate,
                                       "--trade-share", trade_share, "--mark-trades",
                                       marks_path.string()});

  testing::Pty pty(columns, lines);
  if (!pty.ok()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  const std::string remote = fmt::format("ws://127.0.0.1:{}/api/ws/l2", sim->port());
  const pid_t viewer =
      start_viewer(pty.slave(),
                   {testing::test_path("LADDERSCOPE_BIN"), "--host", "127.0.0.1", "--remote",
                    remote, "--log-file", (dir / "viewer.log").string(), "MCSW"},
                   dir / "home");

  // Replays the viewer's output. Private modes (alternate screen, cursor) are not drawing; a
  // read that ends inside a sequence is kept until the rest arrives.
  term::testing::AnsiScreen screen(columns, lines);
  const std::regex private_modes("\x1b\\[\\?[0-9;]*[hl]");
  const std::regex home("\x1b\\[H");  // the model wants the position spelled out
  const std::regex mark("T[0-9]{7}");
  std::map<std::string, Clock::time_point> first_shown;
  std::string pending;
  const auto started = Clock::now();
  const auto window_start = started + warm_up;
  const auto window_end = window_start + std::chrono::seconds(seconds);
  std::optional<Cpu> cpu_start;
  std::optional<long> updates_start;
  std::optional<long> updates_end;
  while (Clock::now() < window_end) {
    // Stamped when it can be read, as a terminal would see it, not at the end of a window.
    const std::string chunk = pty.read_some(2ms);
    const auto now = Clock::now();
    if (!cpu_start && now >= window_start) cpu_start = cpu_of(viewer);
    if (chunk.empty()) continue;
    pending = std::regex_replace(pending + chunk, private_modes, "");
    pending = std::regex_replace(pending, home, "\x1b[1;1H");
    try {
      auto attempt = screen;
      attempt.feed(pending);
      screen = std::move(attempt);
      pending.clear();
    } catch (const std::exception&) {
      continue;  // incomplete: wait for more
    }
    const std::string text = screen_text(screen.screen());
    for (std::sregex_iterator it(text.begin(), text.end(), mark), end; it != end; ++it)
      first_shown.emplace(it->str(), now);
    if (now >= window_start && !updates_start) updates_start = updates_shown(text);
    updates_end = updates_shown(text);
  }
  const Cpu cpu_end = cpu_of(viewer);
  pty.type("q");
  int status = 0;
  for (int i = 0; i < 200 && ::waitpid(viewer, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(10ms);
  if (::waitpid(viewer, &status, WNOHANG) == 0) {
    ::kill(viewer, SIGKILL);
    ::waitpid(viewer, &status, 0);
  }
  sim.reset();

  // Written marks in order; one that scrolled past unseen counts as shown with a later one.
  std::vector<std::pair<std::string, Clock::time_point>> written;
  {
    std::ifstream in(marks_path);
    std::string name;
    long long nanos = 0;
    while (in >> name >> nanos)
      written.emplace_back(name, Clock::time_point(std::chrono::nanoseconds(nanos)));
  }
  std::vector<double> latency_ms;
  std::optional<Clock::time_point> shown_later;
  int unseen = 0;
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    if (auto found = first_shown.find(it->first); found != first_shown.end())
      shown_later = shown_later ? std::min(*shown_later, found->second) : found->second;
    if (it->second < window_start || it->second >= window_end) continue;
    if (!shown_later) {
      ++unseen;  // written at the very end, not shown before the reader stopped
      continue;
    }
    latency_ms.push_back(
        std::chrono::duration<double, std::milli>(*shown_later - it->second).count());
  }
  fs::remove_all(dir);
  if (latency_ms.empty()) {
    std::fprintf(stderr, "no trade reached the screen\n");
    return 1;
  }
  std::sort(latency_ms.begin(), latency_ms.end());
  const auto at = [&](double q) {
    return latency_ms[std::min(
        latency_ms.size() - 1,
        static_cast<std::size_t>(q * static_cast<double>(latency_ms.size())))];
  };
  const double window = seconds;
  const double depth_rate = updates_start && updates_end
                                ? static_cast<double>(*updates_end - *updates_start) / window
                                : 0.0;
  fmt::print(
      "{:.0f} trades/s, {:.0f} book updates/s over {} s: wire-to-screen median {:.1f} ms, "
      "p99 {:.1f} ms, max {:.1f} ms ({} trades, {} not shown by the end); viewer CPU {:.2f}% "
      "of a core, UI thread {:.2f}%\n",
      static_cast<double>(latency_ms.size()) / window, depth_rate, seconds, at(0.5), at(0.99),
      latency_ms.back(), latency_ms.size(), unseen,
      100.0 * (cpu_end.program - cpu_start->program) / window,
      100.0 * (cpu_end.ui_thread - cpu_start->ui_thread) / window);
  return 0;
}
