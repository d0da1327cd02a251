#include "term/restore_guard.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>

namespace ladderscope::term {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                            SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalCount = std::size(kSignals);

// Written once while disarmed, then only read (also from signal handlers) while armed.
int g_in_fd = -1;
int g_out_fd = -1;
termios g_saved{};
struct sigaction g_previous[kSignalCount];
bool g_replaced[kSignalCount] = {};

std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from signal handlers");

// Async-signal-safe: write() and tcsetattr() only.
void restore_now() {
  const int saved_errno = errno;
  std::string_view rest = kRestoreBytes;
  while (!rest.empty()) {
    const ssize_t written = ::write(g_out_fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  ::tcsetattr(g_in_fd, TCSANOW, &g_saved);
  errno = saved_errno;
}

extern "C" void on_fatal_or_ending_signal(int signo) {
  if (g_armed.exchange(false)) restore_now();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signo, &default_action, nullptr);
  // Blocked while this handler runs; delivered with the default action as it returns. For a
  // real fault, returning re-runs the faulting instruction, which then ends the process.
  ::raise(signo);
}

extern "C" void restore_at_exit() {
  if (g_armed.exchange(false)) restore_now();
}

}  // namespace

bool arm_restore(int in_fd, int out_fd, const termios& saved) {
  if (g_armed.load()) return false;
  static const bool at_exit_registered = std::atexit(restore_at_exit) == 0;
  (void)at_exit_registered;
  g_in_fd = in_fd;
  g_out_fd = out_fd;
  g_saved = saved;
  g_armed.store(true);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    g_replaced[i] = current.sa_handler != SIG_IGN;
    if (!g_replaced[i]) continue;
    struct sigaction action {};
    action.sa_handler = on_fatal_or_ending_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  }
  return true;
}

void disarm_restore() {
  if (!g_armed.exchange(false)) return;
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (g_replaced[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace ladderscope::term
