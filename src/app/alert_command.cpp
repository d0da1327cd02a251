#include "app/alert_command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "log/logging.hpp"

extern char** environ;

namespace ladderscope {
namespace {

constexpr std::string_view alert_prefix = "LADDERSCOPE_ALERT_";
// How often running programs are looked at for their exit while any runs.
constexpr std::chrono::milliseconds collect_period{50};

std::string error_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

}  // namespace

std::vector<std::string> alert_environment(const char* const* base, const AlertFiring& firing) {
  std::vector<std::string> out;
  for (const char* const* entry = base; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(alert_prefix)) out.emplace_back(*entry);
  }
  out.push_back(std::string(alert_prefix) + "SYMBOL=" + firing.symbol);
  out.push_back(std::string(alert_prefix) + "RULE=" + firing.rule);
  out.push_back(std::string(alert_prefix) + "VALUE=" + firing.value);
  return out;
}

AlertCommand::AlertCommand(std::string program)
    : program_(std::move(program)), worker_([this] { work(); }) {}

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

void AlertCommand::work() {
  const auto logger = log::get("ladderscope::alerts");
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
      logger->warn("Alert command skipped for {} alerts: too many at once", skipped_);
      skipped_ = 0;
    }
    // Once stopping, what was queued still starts: a firing just before quitting is not lost.
    while (!queued_.empty() && (running_.size() < max_running || stopping_)) {
      const AlertFiring firing = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      start(firing);
      lock.lock();
    }
    if (stopping_) break;
    lock.unlock();
    collect();
    lock.lock();
  }
}

void AlertCommand::start(const AlertFiring& firing) {
  const auto logger = log::get("ladderscope::alerts");
  std::vector<std::string> environment = alert_environment(environ, firing);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = program_;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  // A program named without a slash is looked up on PATH, as a shell would.
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    logger->warn("Alert command {} could not start: {}", program_, error_text(failed));
    return;
  }
  running_.push_back(pid);
}

void AlertCommand::collect() {
  const auto logger = log::get("ladderscope::alerts");
  std::erase_if(running_, [&](pid_t pid) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) return false;
    if (done < 0) return true;  // not ours to wait for any more
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      logger->warn("Alert command {} failed with status {}", program_, WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      logger->warn("Alert command {} was killed by signal {}", program_, WTERMSIG(status));
    }
    return true;
  });
}

}  // namespace ladderscope
