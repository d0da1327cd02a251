// Reading a small file we were pointed at, which may be anything: a FIFO would hold the
// start-up, a device such as /dev/zero would never end, a huge file would fill the memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "error.hpp"

namespace ladderscope {

// The whole of a regular file of at most `max_bytes`; nullopt when nothing is at `path`; an
// error naming why for anything else (not a regular file, too large, unreadable).
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes);

// Replaces the whole file at `path`: written to a temporary file beside it with permission bits
// `mode` before the first byte, synced, then renamed over it, so that a reader or a crash sees
// the old file or the complete new one. The temporary file is removed on failure.
Status replace_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

}  // namespace ladderscope
