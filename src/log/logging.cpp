#include "log/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "escape.hpp"

namespace ladderscope::log {
namespace {

// The level column: five characters, right-aligned, upper case.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::array<std::string_view, 7> names{"TRACE", "DEBUG", " INFO", " WARN",
                                                           "ERROR", "ERROR", "  OFF"};
    const auto name = names[static_cast<std::size_t>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// The message, with any control character in it escaped: messages carry symbols, names and
// texts from files and peers, and one holding a newline must not forge a line of its own.
class MessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (!has_controls(text)) {
      dest.append(text.data(), text.data() + text.size());
      return;
    }
    const std::string escaped = escape_controls(text);
    dest.append(escaped.data(), escaped.data() + escaped.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<MessageFlag>();
  }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter =
      std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  formatter->add_flag<LevelFlag>('*').add_flag<MessageFlag>('&').set_pattern(
      "%Y-%m-%dT%H:%M:%S.%fZ %* %n: %&");
  return formatter;
}

// The one sink every logger writes to: a file descriptor, written once per record so that
// nothing waits in a buffer. Without a file it drops records.
class FileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void attach(int fd) {
    std::lock_guard lock(mutex_);
    close_fd();
    fd_ = fd;
  }
  void detach() {
    std::lock_guard lock(mutex_);
    close_fd();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (fd_ < 0) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // a full disk must not take the program down
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  void flush_() override {}

 private:
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<FileSink> sink = [] {
    auto sink = std::make_shared<FileSink>();
    sink->set_formatter(line_formatter());
    return sink;
  }();
  int pending_fd = -1;  // opened by open_file, handed to the sink by install
  LogFilter filter;     // empty until install: every target off
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto found = reg.loggers.find(target); found != reg.loggers.end()) return found->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
  logger->set_level(reg.filter.level_for(target));
  reg.loggers.emplace(std::string(target), logger);
  return logger;
}

Status open_file(const std::string& path) {
  const auto refused = [&](const std::string& why) {
    return Error("Cannot create the log file " + path, Error(why));
  };
  // The default path lies in a shared directory: a link planted there must not make us
  // truncate and write whatever it points to. Not truncated on open and never waited on: only
  // a regular file is emptied and written, a FIFO or a device is refused.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    const int reason = errno;
    if (reason == ELOOP) return refused("it is a symbolic link, which is never followed");
    // ENXIO: a FIFO nobody reads.
    if (reason == ENXIO || reason == EISDIR) return refused("it is not a regular file");
    struct stat existing {};
    if (reason == EACCES && ::lstat(path.c_str(), &existing) == 0 &&
        existing.st_uid != ::geteuid()) {
      return refused("it is owned by another user; choose another path with --log-file");
    }
    return refused(std::system_category().message(reason));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return refused("it is not a regular file");
  }
  if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
    const int reason = errno;
    ::close(fd);
    return refused(std::system_category().message(reason));
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (reg.pending_fd >= 0) ::close(reg.pending_fd);
  reg.pending_fd = fd;
  return {};
}

void install(const LogFilter& filter) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.filter = filter;
  if (reg.pending_fd >= 0) {
    reg.sink->attach(reg.pending_fd);
    reg.pending_fd = -1;
  }
  for (auto& [target, logger] : reg.loggers) logger->set_level(filter.level_for(target));
}

void reset() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.sink->detach();
  if (reg.pending_fd >= 0) ::close(reg.pending_fd);
  reg.pending_fd = -1;
  reg.filter = LogFilter{};
  for (auto& [target, logger] : reg.loggers) logger->set_level(spdlog::level::off);
}

std::string mask_api_key(std::string_view url) {
  constexpr std::string_view key = "api_key=";
  constexpr std::string_view mask = "****";
  const auto query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  const auto fragment = url.find('#', query);
  const auto query_end = fragment == std::string_view::npos ? url.size() : fragment;

  std::string out(url.substr(0, query + 1));
  std::size_t at = query + 1;
  while (at <= query_end) {
    auto end = url.find('&', at);
    if (end == std::string_view::npos || end > query_end) end = query_end;
    const std::string_view param = url.substr(at, end - at);
    if (param.starts_with(key) && param.size() > key.size()) {
      out.append(key).append(mask);
    } else {
      out.append(param);
    }
    if (end < query_end) out.push_back('&');
    at = end + 1;
  }
  out.append(url.substr(query_end));
  return out;
}

}  // namespace ladderscope::log
