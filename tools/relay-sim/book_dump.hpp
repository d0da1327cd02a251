#pragma once

#include <string>
#include <utility>
#include <vector>

#include "market/book.hpp"

namespace ladderscope::sim {

// Writes every book as JSON, symbol -> {"bids": [...], "asks": [...]}, each row
// {"position", "exchange", "price", "size"} in position order. The file is replaced in one
// rename, so a reader never sees half of it. Returns false if it could not be written.
bool write_book_dump(const std::string& path,
                     const std::vector<std::pair<std::string, const L2Book*>>& books);

}  // namespace ladderscope::sim
