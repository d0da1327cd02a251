#include "prefs/preferences_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "regular_file.hpp"

namespace ladderscope::prefs {
namespace {

namespace fs = std::filesystem;

constexpr const char* directory_name = "ladderscope-tui";
constexpr const char* file_name = "preferences.toml";

Error system_error(const std::string& what) {
  return Error(what + ": " + std::error_code(errno, std::generic_category()).message());
}

Status write_all(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return system_error("cannot write " + what);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Written beside the file and renamed over it: a reader sees the old file or the new one.
Status replace_file(const fs::path& path, std::string_view content, mode_t mode) {
  std::string temp_path = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) return system_error("cannot create a temporary file beside " + path.string());
  Status status = ::fchmod(fd, mode) == 0
                      ? write_all(fd, content, temp_path)
                      : Status(system_error("cannot set the mode of " + temp_path));
  if (status && ::fsync(fd) != 0) status = system_error("cannot sync " + temp_path);
  if (::close(fd) != 0 && status) status = system_error("cannot close " + temp_path);
  if (status && ::rename(temp_path.c_str(), path.c_str()) != 0) {
    status = system_error("cannot replace " + path.string());
  }
  if (!status) ::unlink(temp_path.c_str());
  return status;
}

}  // namespace

std::optional<fs::path> default_preferences_path(const char* xdg_config_home, const char* home) {
  if (xdg_config_home && xdg_config_home[0] == '/') {
    return fs::path(xdg_config_home) / directory_name / file_name;
  }
  if (home && home[0] != '\0') return fs::path(home) / ".config" / directory_name / file_name;
  return std::nullopt;
}

Result<std::optional<Preferences>> load_preferences(const fs::path& path) {
  auto text = read_regular_file(path, max_preferences_bytes);
  if (!text) return Error(path.string() + ": " + text.error().describe());
  if (!*text) return std::optional<Preferences>();
  auto parsed = parse_preferences(**text);
  if (!parsed) return Error(path.string() + " " + parsed.error().describe());
  return std::optional<Preferences>(std::move(*parsed));
}

Status save_views(const fs::path& path, const StartViews& views,
                  const PreferencesListing& listing) {
  struct stat link {};
  const bool exists = ::lstat(path.c_str(), &link) == 0;
  if (!exists && errno != ENOENT) return system_error("cannot look at " + path.string());
  if (exists && S_ISLNK(link.st_mode)) {
    return Error(path.string() + " is a symbolic link; write the views in the file it names");
  }
  if (exists && !S_ISREG(link.st_mode)) return Error(path.string() + ": it is not a regular file");

  std::string content;
  mode_t mode = 0644;
  if (exists) {
    auto text = read_regular_file(path, max_preferences_bytes);
    if (!text || !*text) {
      return Error(path.string() + ": " + (text ? "it is gone" : text.error().describe()));
    }
    auto edited = with_views(**text, views);
    if (!edited) return Error(path.string() + ": " + edited.error().describe());
    content = std::move(*edited);
    mode = link.st_mode & 07777;
  } else {
    PreferencesListing fresh = listing;
    fresh.views = views;
    content = format_preferences(fresh);
    std::error_code failure;
    fs::create_directories(path.parent_path(), failure);
    if (failure) {
      return Error("cannot create directory " + path.parent_path().string() + ": " +
                   failure.message());
    }
  }
  return replace_file(path, content, mode);
}

}  // namespace ladderscope::prefs
