// Wire to screen: how long from a trade reaching the session's state until a frame that shows
// it has been written to the terminal, and what the UI thread spends, at a given frame rate.
//
//   wire_to_screen [TRADES [FRAMES_PER_SECOND]]     (defaults: 200 trades, 10 frames/s)
//
// The UI runs on a pseudo-terminal; a reader replays what it writes through a model terminal
// and notes when each trade's unique time text first shows up on the model's screen.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/ansi_screen.hpp"
#include "support/pty.hpp"
#include "tui/tui.hpp"

namespace {

using namespace ladderscope;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int columns = 160;
constexpr int lines = 50;

std::string marker(int index) {
  return fmt::format("W{:07}", index);
}

// The screen's text, one line after another.
std::string screen_text(const term::Buffer& buffer) {
  std::string text;
  for (const auto& line : buffer.to_lines()) text += line + '\n';
  return text;
}

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  timespec spent{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &spent) != 0) return 0;
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int trades = argc > 1 ? std::atoi(argv[1]) : 200;
  const int fps = argc > 2 ? std::atoi(argv[2]) : 10;
  const auto interval = std::chrono::milliseconds(1000 / std::max(fps, 1));

  testing::Pty pty(columns, lines);
  if (!pty.ok()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  tui::TuiState state = tui::make_state("BENCH", 10, false, false);
  state.max_depth = 10;
  store_relaxed(state.connected, true);
  auto trades_list = state.trades;

  std::thread ui([&, state]() mutable {
    (void)tui::run(std::move(state), pty.slave(), pty.slave(), interval);
  });

  std::vector<Clock::time_point> sent(static_cast<std::size_t>(trades));
  std::vector<double> latency_ms;
  std::mutex sent_mutex;
  int published = 0;

  std::thread producer([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap_ms(20, 80);
    std::this_thread::sleep_for(300ms);  // the first frames
    for (int i = 0; i < trades; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
      std::lock_guard sent_lock(sent_mutex);
      sent[static_cast<std::size_t>(i)] = Clock::now();
      std::lock_guard lock(trades_list->mutex);
      trades_list->value.push_back(TradeUpdate{marker(i), 10.0 + i * 0.01, 100, "NSDQ"});
      published = i + 1;
    }
  });

  // Replays the UI's output. Private modes (alternate screen, cursor) are not drawing; a read
  // that ends inside a sequence is kept until the rest arrives.
  term::testing::AnsiScreen screen(columns, lines);
  const std::regex private_modes("\x1b\\[\\?[0-9;]*[hl]");
  const std::regex home("\x1b\\[H");  // the model wants the position spelled out
  std::string pending;
  int seen = 0;
  const auto give_up = Clock::now() + std::chrono::seconds(10) + trades * 100ms;
  while (seen < trades && Clock::now() < give_up) {
    const std::string chunk = pty.read_for(5ms);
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
    const auto now = Clock::now();
    const std::string text = screen_text(screen.screen());
    std::lock_guard sent_lock(sent_mutex);
    while (seen < published && text.find(marker(seen)) != std::string::npos) {
      latency_ms.push_back(
          std::chrono::duration<double, std::milli>(now - sent[static_cast<std::size_t>(seen)])
              .count());
      ++seen;
    }
    // A trade that scrolled past between two frames was drawn in neither: count it at the
    // frame that showed a later one.
    for (int later = seen + 1; later < published; ++later) {
      if (text.find(marker(later)) == std::string::npos) continue;
      for (; seen <= later; ++seen)
        latency_ms.push_back(
            std::chrono::duration<double, std::milli>(now - sent[static_cast<std::size_t>(seen)])
                .count());
    }
  }
  producer.join();
  const double ui_cpu = thread_cpu_seconds(ui.native_handle());
  pty.type("q");
  ui.join();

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
  const double run_seconds = 0.3 + trades * 0.05;  // the producer's schedule, on average
  fmt::print(
      "{} fps, {} trades seen of {}: median {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms; "
      "UI thread CPU {:.2f} s (~{:.1f}% of one core)\n",
      fps, latency_ms.size(), trades, at(0.5), at(0.99), latency_ms.back(), ui_cpu,
      100.0 * ui_cpu / run_seconds);
  return 0;
}
