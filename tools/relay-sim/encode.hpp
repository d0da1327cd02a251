#pragma once

#include <cstdint>
#include <string>

#include "messages.hpp"

namespace ladderscope::sim {

// One relay envelope: a single MessagePack map holding "seq", "type" and the message's own
// fields side by side. Integers go out in the smallest encoding of their value (so positive
// ones as unsigned), prices as float64, keys as str.
std::string encode_envelope(std::uint64_t seq, const MarketMessage& message);

// A binary payload that no MessagePack reader accepts, for fault injection.
std::string undecodable_payload();

}  // namespace ladderscope::sim
