/*
 * Encodes market messages as MessagePack. encode_envelope visits the message with BodyPacker,
 * whose overloads each write a shared head and then their own fields into one flat map. A map
 * states its entry count before its entries, so the count given to pack_head must match the fields
 * packed after it. The padded status is built more than once, because its size is measured from
 * real output.
 */
#include "encode.hpp"

#include <vector>

#include <fmt/format.h>
#include <msgpack.hpp>

namespace ladderscope::sim {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// Sides go out as words, and whatever is not Bid counts as an ask.
std::string_view side_text(Side side) {
  return side == Side::Bid ? "bid" : "ask";
}

void pack_key(Packer& packer, std::string_view key) {
  packer.pack(key);
}

template <class T>
void pack_field(Packer& packer, std::string_view key, const T& value) {
  pack_key(packer, key);
  packer.pack(value);
}

void pack_head(Packer& packer, std::size_t fields, std::uint64_t seq, std::string_view type) {
  // The two extra entries are seq and type. Depth passes 7 for its own fields and so opens a map
  // of 9. With a wrong count a reader would take the following bytes for something else.
  packer.pack_map(static_cast<std::uint32_t>(fields + 2));
  pack_field(packer, "seq", seq);
  pack_field(packer, "type", type);
}

void pack_row(Packer& packer, const SnapshotRow& row) {
  // Rows are maps of their own inside the snapshot's arrays, without seq or type, so the count is
  // fixed.
  packer.pack_map(5);
  pack_field(packer, "position", row.position);
  pack_field(packer, "side", side_text(row.side));
  pack_field(packer, "price", row.price);
  pack_field(packer, "size", row.size);
  pack_field(packer, "exchange", row.exchange);
}

struct BodyPacker {
  // Held by reference: all overloads append to the caller's buffer, which must outlive the
  // visitor.
  Packer& packer;
  std::uint64_t seq;

  void operator()(const DepthMsg& m) const {
    pack_head(packer, 7, seq, "depth");
    pack_field(packer, "symbol", m.symbol);
    pack_field(packer, "position", m.position);
    // The operation is sent as its number, unlike the side.
    pack_field(packer, "operation", static_cast<std::int32_t>(m.operation));
    pack_field(packer, "side", side_text(m.side));
    pack_field(packer, "price", m.price);
    pack_field(packer, "size", m.size);
    pack_field(packer, "exchange", m.exchange);
  }
  void operator()(const TradeMsg& m) const {
    pack_head(packer, 5, seq, "trade");
    pack_field(packer, "symbol", m.symbol);
    pack_field(packer, "time", m.time);
    pack_field(packer, "price", m.price);
    pack_field(packer, "size", m.size);
    pack_field(packer, "exchange", m.exchange);
  }
  void operator()(const RtVolumeMsg& m) const {
    pack_head(packer, 3, seq, "rt_volume");
    pack_field(packer, "symbol", m.symbol);
    pack_field(packer, "total_volume", m.total_volume);
    pack_field(packer, "vwap", m.vwap);
  }
  void operator()(const ContractInfoMsg& m) const {
    pack_head(packer, 4, seq, "contract_info");
    pack_field(packer, "symbol", m.symbol);
    pack_field(packer, "long_name", m.long_name);
    pack_field(packer, "industry", m.industry);
    pack_field(packer, "category", m.category);
  }
  void operator()(const SnapshotMsg& m) const {
    // Each side counts as one field however many rows its array holds, which makes three with the
    // symbol.
    pack_head(packer, 3, seq, "snapshot");
    pack_field(packer, "symbol", m.symbol);
    // The pointer tells which side is being written and so picks its key. An empty side still gets
    // its key and an empty array.
    for (const auto* rows : {&m.bids, &m.asks}) {
      pack_key(packer, rows == &m.bids ? "bids" : "asks");
      packer.pack_array(static_cast<std::uint32_t>(rows->size()));
      for (const auto& row : *rows) pack_row(packer, row);
    }
  }
  void operator()(const DepthStatusMsg& m) const {
    pack_head(packer, 2, seq, "depth_status");
    pack_field(packer, "symbol", m.symbol);
    pack_field(packer, "message", m.message);
  }
  void operator()(const LuldMsg& m) const {
    pack_head(packer, 3, seq, "luld");
    pack_field(packer, "symbol", m.symbol);
    pack_field(packer, "limit_up", m.limit_up);
    pack_field(packer, "limit_down", m.limit_down);
  }
};

}  // namespace

std::string encode_envelope(std::uint64_t seq, const MarketMessage& message) {
  msgpack::sbuffer buffer;
  Packer packer(buffer);
  // There is no catch-all overload, so a new message type in the variant does not compile until
  // BodyPacker handles it.
  std::visit(BodyPacker{packer, seq}, message);
  return std::string(buffer.data(), buffer.size());
}

namespace {

std::string pack_padded_status(std::uint64_t seq, const std::string& symbol,
                               const std::string& message, const std::vector<std::size_t>& pads) {
  msgpack::sbuffer buffer;
  Packer packer(buffer);
  // Each pad is one more entry in the map, beside symbol and message.
  pack_head(packer, 2 + pads.size(), seq, "depth_status");
  pack_field(packer, "symbol", symbol);
  pack_field(packer, "message", message);
  for (std::size_t i = 0; i < pads.size(); ++i) {
    // Three digits keep each key at six characters up to pad999. A pad then costs its text plus 10
    // bytes: 7 for the key and 3 for the str16 header.
    pack_field(packer, fmt::format("pad{:03}", i), std::string(pads[i], 'x'));
  }
  return std::string(buffer.data(), buffer.size());
}

}  // namespace

std::string encode_padded_status(std::uint64_t seq, const std::string& symbol,
                                 const std::string& message, std::size_t size) {
  // Pads of at most 60000 bytes, each at least 256 so its str16 header stays the same size
  // while the last one is trimmed to hit `size`.
  constexpr std::size_t full = 60000;
  const std::size_t bare = pack_padded_status(seq, symbol, message, {}).size();
  // Close to the bare size nothing is trimmed, and a single 256-byte pad is sent.
  if (size <= bare + 300) return pack_padded_status(seq, symbol, message, {256});
  std::vector<std::size_t> pads((size - bare) / (full + 16) + 1, full);
  std::string out = pack_padded_status(seq, symbol, message, pads);
  // Signed, because the first build can be larger than the target. If 100000 bytes are missing,
  // two full pads overshoot by 20020, and the last one shrinks to 39980.
  const auto diff = static_cast<long long>(size) - static_cast<long long>(out.size());
  pads.back() = static_cast<std::size_t>(static_cast<long long>(pads.back()) + diff);
  return pack_padded_status(seq, symbol, message, pads);
}

// The length is passed explicitly because the payload contains a zero byte, which would otherwise
// end it.
std::string undecodable_payload() {
  // 0xc1 is the one byte MessagePack never uses.
  return std::string("\xc1\x00\xff", 3);
}

}  // namespace ladderscope::sim
