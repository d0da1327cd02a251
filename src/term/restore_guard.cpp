#include "term/restore_guard.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>

namespace ladderscope::term {
namespace {

// Signals whose handler is replaced unless ignored, and those replaced only while they still
// have their default action (the program may end on them in an orderly way of its own).
constexpr int kSignals[] = {SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
                            SIGILL,  SIGTERM, SIGHUP,  SIGINT};
constexpr std::size_t kSignalCount = std::size(kSignals);
bool only_if_default(int signo) {
  return signo == SIGTERM || signo == SIGHUP || signo == SIGINT;
}

// Written once while disarmed, then only read (also from signal handlers) while armed.
int g_in_fd = -1;
int g_out_fd = -1;
termios g_saved{};
struct sigaction g_previous[kSignalCount];
bool g_replaced[kSignalCount] = {};
pthread_t g_owner{};
struct sigaction g_previous_stop {};
bool g_stop_replaced = false;

std::atomic<bool> g_armed{false};
std::atomic<bool> g_mouse{false};
std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from signal handlers");

void write_all(std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t written = ::write(g_out_fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Async-signal-safe: write() and tcsetattr() only.
void restore_now() {
  const int saved_errno = errno;
  if (g_mouse.exchange(false)) write_all(kMouseOffBytes);
  write_all(kRestoreBytes);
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

// Any thread may take the signal; the owner's wait is what has to end, so it is sent on.
extern "C" void on_stop_request(int) {
  const int saved_errno = errno;
  g_stop_requested.store(true);
  if (!pthread_equal(pthread_self(), g_owner)) ::pthread_kill(g_owner, SIGTSTP);
  errno = saved_errno;
}

extern "C" void restore_at_exit() {
  if (g_armed.exchange(false)) restore_now();
}

void set_stop_handler() {
  struct sigaction action {};
  action.sa_handler = on_stop_request;
  action.sa_flags = SA_RESTART;  // other threads' calls go on; the owner's poll still wakes
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace

bool arm_restore(int in_fd, int out_fd, const termios& saved) {
  if (g_armed.load()) return false;
  static const bool at_exit_registered = std::atexit(restore_at_exit) == 0;
  (void)at_exit_registered;
  g_in_fd = in_fd;
  g_out_fd = out_fd;
  g_saved = saved;
  g_owner = pthread_self();
  g_stop_requested.store(false);
  g_mouse.store(false);
  g_armed.store(true);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    g_replaced[i] = only_if_default(kSignals[i]) ? current.sa_handler == SIG_DFL
                                                 : current.sa_handler != SIG_IGN;
    if (!g_replaced[i]) continue;
    struct sigaction action {};
    action.sa_handler = on_fatal_or_ending_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  }
  ::sigaction(SIGTSTP, nullptr, &g_previous_stop);
  g_stop_replaced = g_previous_stop.sa_handler == SIG_DFL;
  if (g_stop_replaced) set_stop_handler();
  return true;
}

void disarm_restore() {
  g_mouse.store(false);
  if (!g_armed.exchange(false)) return;
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (g_replaced[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  if (g_stop_replaced) ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
  g_stop_replaced = false;
}

void restore_mouse(bool on) {
  g_mouse.store(on);
}

std::timed_mutex& terminal_output_mutex() {
  static std::timed_mutex mutex;
  return mutex;
}

void restore_before_ending(std::chrono::milliseconds wait_for_frame) {
  // A terminal that does not take bytes (flow control) must not keep the program alive: after
  // the wait, restore anyway.
  const bool locked = terminal_output_mutex().try_lock_for(wait_for_frame);
  (void)locked;  // kept, when taken: nothing is drawn after this
  if (g_armed.exchange(false)) restore_now();
}

bool take_stop_request() {
  return g_stop_requested.exchange(false);
}

void stop_process() {
  if (!g_stop_replaced) return;
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGTSTP, &default_action, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigset_t previous;
  ::pthread_sigmask(SIG_UNBLOCK, &stop, &previous);
  // Delivered before kill() returns; the process stops here and goes on at SIGCONT.
  ::kill(0, SIGTSTP);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  set_stop_handler();
  g_stop_requested.store(false);
}

}  // namespace ladderscope::term
