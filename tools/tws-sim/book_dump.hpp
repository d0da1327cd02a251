// The books of the open depth requests as JSON, in relay-sim's dump format, so that tests and
// scripts compare a viewer with either simulator the same way.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "market.hpp"

namespace ladderscope::tws_sim {

// {"SYMBOL": {"bids": [...], "asks": [...]}}, rows {"position", "exchange", "price", "size"}
// best first. Written to a temporary file and renamed, so a reader never sees half of it.
bool write_book_dump(const std::string& path,
                     const std::vector<std::pair<std::string, const DepthBook*>>& books);

}  // namespace ladderscope::tws_sim
