#include "app/alert_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "escape.hpp"
#include "log/logging.hpp"

namespace ladderscope {
namespace {

constexpr std::string_view alert_prefix = "LADDERSCOPE_ALERT_";
// How often running programs are looked at for their exit while any runs.
constexpr std::chrono::milliseconds collect_period{50};

std::string error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// Spawn attributes for a run: a session of its own, and the signal mask and dispositions a
// fresh program expects (this process ignores SIGPIPE and handles others).
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGWINCH, SIGCHLD})
      sigaddset(&defaults, signo);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Standard input and output on /dev/null, every other descriptor closed: whatever this process
// has open (recording, sockets) is never the run's, close-on-exec or not.
class SpawnFiles {
 public:
  SpawnFiles() {
    posix_spawn_file_actions_init(&actions_);
    for (const int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                       0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnFiles() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::vector<std::string> alert_environment(const AlertFiring& firing) {
  // The symbol may come from a recording's session name: no control byte reaches the command.
  return {std::string(alert_prefix) + "SYMBOL=" + escape_controls(firing.symbol),
          std::string(alert_prefix) + "RULE=" + firing.rule,
          std::string(alert_prefix) + "VALUE=" + firing.value};
}

AlertCommand::AlertCommand(std::string program)
    : AlertCommand(std::move(program), Limits{}, nullptr) {}

AlertCommand::AlertCommand(std::string program, Limits limits, std::shared_ptr<LineBudget> lines)
    : program_(std::move(program)),
      limits_(limits),
      lines_(std::move(lines)),
      worker_([this] { work(); }) {}

AlertCommand::~AlertCommand() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void AlertCommand::run(const AlertFiring& firing) {
  {
    std::lock_guard lock(mutex_);
    if (queued_.size() >= max_queued) {
      ++skipped_;
      return;
    }
    queued_.push_back(firing);
  }
  changed_.notify_all();
}

void AlertCommand::warn(const std::string& line) {
  if (lines_ && !lines_->admit(Clock::now())) return;
  log::get("ladderscope::alerts")->warn(line);
}

void AlertCommand::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stopping_ && (queued_.empty() || running_.size() >= max_running)) {
      if (running_.empty()) {
        changed_.wait(lock);
      } else {
        changed_.wait_for(lock, collect_period);
      }
    }
    if (skipped_ > 0) {
      const std::size_t skipped = std::exchange(skipped_, 0);
      lock.unlock();
      warn(fmt::format("Alert command skipped for {} alerts: too many at once", skipped));
      lock.lock();
    }
    // Within the cap only, quitting or not: a firing just before quitting is not lost, and
    // quitting never starts a crowd.
    while (!queued_.empty() && running_.size() < max_running) {
      const AlertFiring firing = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      start(firing);
      lock.lock();
    }
    if (stopping_) break;
    lock.unlock();
    collect();
    stop_overdue();
    lock.lock();
  }
  const std::size_t dropped = queued_.size();
  queued_.clear();
  lock.unlock();
  if (dropped > 0)
    warn(fmt::format("Alert command not run for {} queued alerts: quitting", dropped));
  finish_at_quit();
}

void AlertCommand::start(const AlertFiring& firing) {
  std::vector<std::string> environment = alert_environment(firing);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = program_;
  char* argv[] = {program.data(), nullptr};

  static const SpawnAttributes attributes;
  static const SpawnFiles files;
  pid_t pid = 0;
  const int failed =
      posix_spawn(&pid, program.c_str(), files.get(), attributes.get(), argv, envp.data());
  if (failed != 0) {
    warn(fmt::format("Alert command {} could not start: {}", program_, error_text(failed)));
    return;
  }
  running_.push_back(Running{pid, Clock::now(), std::nullopt});
}

void AlertCommand::collect() {
  std::erase_if(running_, [&](const Running& run) {
    int status = 0;
    const pid_t done = ::waitpid(run.pid, &status, WNOHANG);
    if (done == 0) return false;
    if (done < 0) return true;        // not ours to wait for any more
    if (run.terminated) return true;  // said when it was stopped
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      warn(fmt::format("Alert command {} failed with status {}", program_, WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
      warn(fmt::format("Alert command {} was killed by signal {}", program_, WTERMSIG(status)));
    }
    return true;
  });
}

// A run past its time gets SIGTERM, and SIGKILL after the grace; each is the leader of its own
// session, so its whole process group gets them.
void AlertCommand::stop_overdue() {
  const auto now = Clock::now();
  for (Running& run : running_) {
    if (!run.terminated && now - run.started >= limits_.run_time) {
      ::kill(-run.pid, SIGTERM);
      run.terminated = now;
      warn(fmt::format("Alert command {} still running after {:g} s: stopped", program_,
                       static_cast<double>(limits_.run_time.count()) / 1000.0));
    } else if (run.terminated && now - *run.terminated >= limits_.grace) {
      ::kill(-run.pid, SIGKILL);
    }
  }
}

void AlertCommand::finish_at_quit() {
  const auto until = Clock::now() + limits_.quit_wait;
  while (!running_.empty() && Clock::now() < until) {
    std::this_thread::sleep_for(collect_period / 5);
    collect();
  }
  for (Running& run : running_) {
    ::kill(-run.pid, SIGTERM);
    run.terminated = Clock::now();
  }
  std::this_thread::sleep_for(collect_period / 5);
  collect();  // those that ended at once are reaped; the rest go when this process does
}

}  // namespace ladderscope
