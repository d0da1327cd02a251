#pragma once

#include <cstdint>
#include <string>

#include "messages.hpp"

namespace ladderscope::sim {

// One relay envelope: a single MessagePack map holding "seq", "type" and the message's own
// fields side by side. Integers go out in the smallest encoding of their value (so positive
// ones as unsigned), prices as float64, keys as str.
std::string encode_envelope(std::uint64_t seq, const MarketMessage& message);

// A "depth_status" envelope carrying `message`, padded with keys a reader ignores to exactly
// `size` bytes (each pad a string small enough for any reader), for size-limit tests. Sizes
// below a few hundred bytes come out larger.
std::string encode_padded_status(std::uint64_t seq, const std::string& symbol,
                                 const std::string& message, std::size_t size);

// A binary payload that no MessagePack reader accepts, for fault injection.
std::string undecodable_payload();

}  // namespace ladderscope::sim
