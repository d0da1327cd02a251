// The relay's envelope decoder: the envelope and its seven message kinds, decoded from
// MessagePack, and the sequence numbers that tell lost messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"

namespace ladderscope {

// One row of a relay snapshot.
struct SnapshotEntry {
  std::int32_t position = 0;
  std::string side;  // "bid" for the bid side, any other text for the ask side
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;  // empty when the relay leaves it out

  bool operator==(const SnapshotEntry&) const = default;
};

// The seven message kinds, by their "type" tag. Every "symbol" is kept but never checked
// against the subscription: whatever arrives on a connection is applied.
namespace l2 {

struct Depth {  // "depth"
  std::string symbol;
  std::int32_t position = 0;
  std::int32_t operation = 0;  // raw code; see operation_from_code
  std::string side;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  bool operator==(const Depth&) const = default;
};

struct Trade {  // "trade"
  std::string symbol;
  std::string time;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  bool operator==(const Trade&) const = default;
};

struct RtVolume {  // "rt_volume"
  std::string symbol;
  double total_volume = 0.0;
  double vwap = 0.0;

  bool operator==(const RtVolume&) const = default;
};

struct ContractInfo {  // "contract_info"
  std::string symbol;
  std::string long_name;
  std::string industry;
  std::string category;

  bool operator==(const ContractInfo&) const = default;
};

struct Snapshot {  // "snapshot"
  std::string symbol;
  std::vector<SnapshotEntry> bids;
  std::vector<SnapshotEntry> asks;

  bool operator==(const Snapshot&) const = default;
};

struct DepthStatus {  // "depth_status"
  std::string symbol;
  std::string message;

  bool operator==(const DepthStatus&) const = default;
};

struct Luld {  // "luld"
  std::string symbol;
  double limit_up = 0.0;
  double limit_down = 0.0;
  std::optional<std::string> indicator;  // decoded for validation, never dispatched

  bool operator==(const Luld&) const = default;
};

// Containers and texts are bounded by the payload itself: a header that declares more than
// the bytes after it could hold is refused before anything is allocated for it, so a short
// payload declaring a huge container costs nothing, and anything that fits the transport's own
// message limit decodes. Nesting is bounded apart: envelope, snapshot side and row are three
// levels, and the rest is room for nested values under keys we ignore.
inline constexpr std::size_t max_nesting = 32;

}  // namespace l2

using L2Message = std::variant<l2::Depth, l2::Trade, l2::RtVolume, l2::ContractInfo, l2::Snapshot,
                               l2::DepthStatus, l2::Luld>;

struct L2Envelope {
  std::uint64_t seq = 0;
  L2Message message;

  bool operator==(const L2Envelope&) const = default;
};

// Decodes one payload: exactly one MessagePack map holding "seq", "type" and the fields of that
// kind. Keys are str, or bin with the same bytes; a key is its bytes, so str "a" and bin "a"
// are the same key and both in one map are a duplicate. Unknown keys are ignored, duplicates,
// non-text keys, missing required fields, out-of-range integers, floats in integer fields and
// texts that are not UTF-8 are errors, as are trailing bytes after the map. Malformed bytes
// anywhere in the payload come first, then trailing bytes, then the fields. Never throws; the
// error text is a MessagePack decoder's ("insufficient bytes", "map size overflow", ...) or
// names the offending field. Reads the payload in place: allocates only the texts and rows the
// message keeps.
Result<L2Envelope> decode_envelope(std::string_view payload);
inline Result<L2Envelope> decode_envelope(std::span<const std::byte> payload) {
  return decode_envelope(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

// Follows the relay's "seq": answers how many messages were lost before `seq` (0 for none:
// `last_seq` is 0, or `seq` is not past `last_seq` + 1). Then `last_seq` becomes `seq`,
// whatever it was: duplicates and steps back only move the reference, and a "seq" of 0 starts
// over as if nothing had been seen. Each client reports a loss in its own log.
std::uint64_t follow_sequence(std::uint64_t seq, std::uint64_t& last_seq);

}  // namespace ladderscope
