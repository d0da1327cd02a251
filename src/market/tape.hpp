// Reading the tape: which side crossed to print, the running balance of the two, and which
// prints a size filter keeps and which stand out.
#pragma once

#include <cstdint>
#include <optional>

#include "feed/records.hpp"

namespace ladderscope {

// At or above the best ask a buyer crossed, at or below the best bid a seller; between the two,
// on an empty side, or on a locked or crossed book where both hold, nobody can tell.
Aggressor aggressor_of(double price, std::optional<double> best_bid,
                       std::optional<double> best_ask);

// Buy volume minus sell volume after `print`.
std::int64_t add_to_delta(std::int64_t delta, Aggressor side, std::int64_t size);

// The smallest print the tape shows: all (0), then 100, 500, 1,000, 5,000, then all again.
std::int64_t next_tape_filter(std::int64_t minimum);

// A print at least 10,000 shares, or at least ten times the filter when one is on.
bool is_large_print(std::int64_t size, std::int64_t filter_minimum);

}  // namespace ladderscope
