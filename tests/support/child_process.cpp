#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ladderscope::testing {

ChildWithOutput spawn_with_stdout_pipe(std::vector<std::string> argv) {
  // Built before the fork: the child of a threaded test may only make async-signal-safe calls.
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  // Close-on-exec, so that no other child (a second simulator, the viewer) holds the pipe open
  // and hides this one's end of output.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(error));
  }
  if (pid == 0) {
    // The copy dup2 makes is inherited; the pipe's own descriptors close at the exec.
    if (out[1] == STDOUT_FILENO)
      ::fcntl(out[1], F_SETFD, 0);
    else
      ::dup2(out[1], STDOUT_FILENO);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(out[1]);
  return {pid, out[0]};
}

int terminate_child(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ladderscope::testing
