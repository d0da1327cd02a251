/*
 * Works out where the preferences file lives, loads it and saves start-up views into it. Loading
 * passes the file's text to parse_preferences and puts the path in front of any error. Saving
 * either edits the existing text or formats a new file, and both ways end in a single replace_file
 * call, so an earlier failure leaves the file's content alone.
 */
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

// Reads errno, so it belongs directly after the system call that failed.
Error system_error(const std::string& what) {
  return Error(what + ": " + std::error_code(errno, std::generic_category()).message());
}

}  // namespace

// With a relative xdg_config_home such as "conf" and home "/home/u", the result lies under
// /home/u/.config. A null or empty home counts as not set.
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
  // A successful read with no text inside means there is no file, which is not an error.
  if (!*text) return std::optional<Preferences>();
  auto parsed = parse_preferences(**text);
  // No colon after the path here, because a parse error already starts with "line N:".
  if (!parsed) return Error(path.string() + " " + parsed.error().describe());
  return std::optional<Preferences>(std::move(*parsed));
}

Status save_views(const fs::path& path, const StartViews& views,
                  const PreferencesListing& listing) {
  struct stat link {};
  // lstat describes the link itself, where stat would follow it and hide it from the check below.
  // Only ENOENT leads to creating a file; other failures stop here.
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
    // The file can vanish between lstat and this read, hence the separate message.
    if (!text || !*text) {
      return Error(path.string() + ": " + (text ? "it is gone" : text.error().describe()));
    }
    auto edited = with_views(**text, views);
    if (!edited) return Error(path.string() + ": " + edited.error().describe());
    content = std::move(*edited);
    // Carries the old permission bits over to the replacement, so a file with mode 0600 does not
    // become 0644.
    mode = link.st_mode & 07777;
  } else {
    PreferencesListing fresh = listing;
    // The views argument wins over the ones in listing, which supplies the rest.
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
