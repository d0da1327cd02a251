/*
 * Turns an ending signal into ordinary thread work: the handler writes the signal number as one
 * byte into a pipe, and a detached thread blocked on the other end reads it. That thread runs the
 * registered finish step, flushes the loggers, restores the terminal and raises the signal again.
 */
#include "app/ending_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include "term/restore_guard.hpp"

namespace ladderscope {
namespace {

constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGINT};

int g_pipe_write = -1;

std::mutex& finish_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& finish_step() {
  static std::function<void()> step;
  return step;
}

extern "C" void on_ending_signal_arrived(int signo) {
  // The interrupted code may be about to read errno, so a failed write here must not change it.
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  (void)!::write(g_pipe_write, &byte, 1);
  errno = saved_errno;
}

[[noreturn]] void end_as_signal(int signo) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signo, &default_action, nullptr);
  // If this thread had the signal blocked, raise would leave it pending and the process would exit
  // with a plain status instead of dying by the signal.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);  // not reached: the default action ends the process
}

// The first byte decides how the process ends; signals arriving during the finish step only leave
// further bytes unread.
void wait_and_end(int read_fd) {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(read_fd, &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;  // no signal will come through any more
  }
  {
    std::function<void()> finish;
    {
      // Only the copy is made under the lock, so a slow step does not hold up on_ending_signal.
      std::lock_guard lock(finish_mutex());
      finish = finish_step();
    }
    if (finish) finish();
  }
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  term::restore_before_ending();
  end_as_signal(byte);
}

}  // namespace

void handle_ending_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the default actions stay
  // Must be set before the loop below, since an installed handler may write to it at once.
  g_pipe_write = fds[1];
  std::thread([read_fd = fds[0]] { wait_and_end(read_fd); }).detach();
  for (const int signo : ending_signals) {
    struct sigaction current {};
    ::sigaction(signo, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
    struct sigaction action {};
    action.sa_handler = on_ending_signal_arrived;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo, &action, nullptr);
  }
}

void on_ending_signal(std::function<void()> finish) {
  std::lock_guard lock(finish_mutex());
  finish_step() = std::move(finish);
}

}  // namespace ladderscope
