/*
 * Resolves a command name to a path by testing candidates on disk; for a bare name the first
 * matching directory wins.
 */
#include "alerts/alert_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace ladderscope {
namespace {

bool runnable(const std::string& path) {
  // stat follows symbolic links, and the regular-file test keeps out directories, which can also
  // pass X_OK.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> find_alert_program(std::string_view name, const char* path_list) {
  if (name.empty()) return Error("no program given");
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (runnable(path)) return path;
    return Error(path + " is not an executable file");
  }
  std::string_view dirs = path_list ? path_list : "";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty entry means the current directory, as in a shell
    std::string path = dir + "/" + std::string(name);
    if (runnable(path)) return path;
    // Checked after the entry is tried, so the last one counts too, and a null or empty list still
    // searches the current directory once.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Error(std::string(name) + " was not found on PATH as an executable file");
}

}  // namespace ladderscope
