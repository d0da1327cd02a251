/*
 * Pushes a whole buffer to a descriptor, resuming after partial writes and signals; any other
 * failure ends it with the errno text.
 */
#include "term/byte_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ladderscope::term {

Status FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error("cannot write to the terminal", Error(std::strerror(errno)));
    }
    // Drops what the kernel took, so the next pass sends only the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace ladderscope::term
