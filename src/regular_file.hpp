// Reading a small file we were pointed at, which may be anything: a FIFO would hold the
// start-up, a device such as /dev/zero would never end, a huge file would fill the memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace ladderscope {

// The whole of a regular file of at most `max_bytes`; nullopt when nothing is at `path`; an
// error naming why for anything else (not a regular file, too large, unreadable).
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes);

}  // namespace ladderscope
