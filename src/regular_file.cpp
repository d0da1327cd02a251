/*
 * Reads and replaces whole small files through raw POSIX calls, turning errno into error texts.
 * Reading checks the opened file's type and bounds its size; replacing fills a temporary file
 * completely before a rename puts it in place.
 */
#include "regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace ladderscope {
namespace {

std::string system_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// Owns an open descriptor, so that each early return of read_regular_file closes it. A negative
// one, from a failed open, is left alone.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so call it directly after the failing call, before another can overwrite it.
Error system_error(const std::string& what) {
  return Error(what + ": " + system_text(errno));
}

// write() may take only part of the bytes: the rest goes out in further rounds, and a call
// interrupted by a signal is repeated.
Status write_all(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return system_error("cannot write " + what);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status fill_file(int fd, std::string_view content, mode_t mode, const std::string& what) {
  if (::fchmod(fd, mode) != 0) return system_error("cannot restrict " + what);
  if (Status written = write_all(fd, content, what); !written) return written;
  if (::fsync(fd) != 0) return system_error("cannot sync " + what);
  return {};
}

}  // namespace

Status replace_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  std::string temp_path = path.string() + ".XXXXXX";
  // mkostemp writes the name it chose over the X's in temp_path, which the later rename and unlink
  // rely on.
  const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) return system_error("cannot create a temporary file beside " + path.string());
  Status status = fill_file(fd, content, mode, temp_path);
  // The descriptor is closed whatever happened before, but a close error is reported only if no
  // earlier one is.
  if (::close(fd) != 0 && status) status = system_error("cannot close " + temp_path);
  // The temporary file shares the target's directory, and rename swaps the name in one step.
  if (status && ::rename(temp_path.c_str(), path.c_str()) != 0) {
    status = system_error("cannot replace " + path.string());
  }
  if (!status) ::unlink(temp_path.c_str());
  return status;
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error(system_text(errno));
  }
  struct stat status {};
  // Asks about the open descriptor rather than the path, so the file checked is the very one read
  // below.
  if (::fstat(file.get(), &status) != 0) return Error(system_text(errno));
  if (!S_ISREG(status.st_mode)) return Error("it is not a regular file");
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(system_text(errno));
    // Counts bytes really read, so a file growing meanwhile is still bounded. With a limit of
    // 10000, reads of 8192 and 1808 pass; one byte more is refused.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      return Error("it is larger than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace ladderscope
