// A recording file as --replay reads it: compressed bytes, indexed once, then each session read
// from its own place. Whatever the bytes, opening and reading end with values or an error, in
// bounded memory, without reading past anything.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "record/segment_index.hpp"

namespace {

using namespace ladderscope::record;

// Enough sessions to cover the jumps between frames; the rest read the same way.
constexpr std::size_t sessions_read = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file in memory: the reader wants a regular file and opens it by its path.
  static const int fd = ::memfd_create("recording", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  if (::ftruncate(fd, 0) != 0) __builtin_trap();
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) __builtin_trap();
    done += static_cast<std::size_t>(wrote);
  }
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);

  auto index = SegmentIndex::open(path);
  if (!index) return 0;
  if (index->segments().size() > max_segments) __builtin_trap();
  for (std::size_t k = 0; k < index->segments().size() && k < sessions_read; ++k) {
    auto reader = index->reader_at(k);
    // The index saw this session's start: reading to it again cannot fail.
    if (!reader) __builtin_trap();
    for (;;) {
      auto item = reader->next();
      if (!item || !*item) break;
    }
  }
  return 0;
}
