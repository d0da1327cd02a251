/*
 * Builds MessagePack maps as byte strings, one builder function per kind of message. A writer puts
 * down the map header first and then appends key and value pairs to one buffer, in call order,
 * until bytes() copies the result out. The header's pair count is fixed up front and nothing
 * checks it, so it has to match the pairs that follow. The snapshot builder also reaches for the
 * raw packer to nest arrays of rows.
 */
#pragma once

// Relay envelopes as the relay encodes them, for client tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include <msgpack.hpp>

namespace ladderscope::testing {

class EnvelopeWriter {
 public:
  explicit EnvelopeWriter(std::uint32_t keys) { packer_.pack_map(keys); }
  EnvelopeWriter& str(const std::string& key, const std::string& value) {
    packer_.pack(key);
    packer_.pack(value);
    return *this;
  }
  EnvelopeWriter& uint(const std::string& key, std::uint64_t value) {
    packer_.pack(key);
    packer_.pack_uint64(value);
    return *this;
  }
  EnvelopeWriter& num(const std::string& key, double value) {
    packer_.pack(key);
    packer_.pack_double(value);
    return *this;
  }
  msgpack::packer<msgpack::sbuffer>& packer() { return packer_; }
  // Copies by length, since packed data can contain zero bytes; the copy outlives the temporary
  // writer the builders call this on.
  std::string bytes() const { return std::string(buffer_.data(), buffer_.size()); }

 private:
  msgpack::sbuffer buffer_;
  // Writes into the buffer_ of the same object, so anything sent through packer() also shows up in
  // bytes().
  msgpack::packer<msgpack::sbuffer> packer_{buffer_};
};

// A negative position wraps in the cast to unsigned: -1 is sent as 18446744073709551615.
inline std::string depth_envelope(std::uint64_t seq, std::int32_t position, const std::string& side,
                                  double price, std::uint64_t size, std::uint64_t operation = 0,
                                  const std::string& exchange = "NSDQ") {
  return EnvelopeWriter(9)
      .uint("seq", seq)
      .str("type", "depth")
      .str("symbol", "ABAT")
      .uint("position", static_cast<std::uint64_t>(position))
      .uint("operation", operation)
      .str("side", side)
      .num("price", price)
      .uint("size", size)
      .str("exchange", exchange)
      .bytes();
}

inline std::string trade_envelope(std::uint64_t seq, double price, std::uint64_t size) {
  return EnvelopeWriter(7)
      .uint("seq", seq)
      .str("type", "trade")
      .str("symbol", "ABAT")
      .str("time", "14:30:05")
      .num("price", price)
      .uint("size", size)
      .str("exchange", "ARCA")
      .bytes();
}

// The volume goes out through num() as a double, unlike the sizes in depth and trade envelopes.
inline std::string rt_volume_envelope(std::uint64_t seq, double volume, double vwap) {
  return EnvelopeWriter(5)
      .uint("seq", seq)
      .str("type", "rt_volume")
      .str("symbol", "ABAT")
      .num("total_volume", volume)
      .num("vwap", vwap)
      .bytes();
}

inline std::string luld_envelope(std::uint64_t seq, double up, double down) {
  return EnvelopeWriter(5)
      .uint("seq", seq)
      .str("type", "luld")
      .str("symbol", "ABAT")
      .num("limit_up", up)
      .num("limit_down", down)
      .bytes();
}

inline std::string company_envelope(std::uint64_t seq, const std::string& name) {
  return EnvelopeWriter(6)
      .uint("seq", seq)
      .str("type", "contract_info")
      .str("symbol", "ABAT")
      .str("long_name", name)
      .str("industry", "Industrial")
      .str("category", "Batteries")
      .bytes();
}

inline std::string status_envelope(std::uint64_t seq, const std::string& message) {
  return EnvelopeWriter(4)
      .uint("seq", seq)
      .str("type", "depth_status")
      .str("symbol", "ABAT")
      .str("message", message)
      .bytes();
}

// The side is sent as given here, whichever list the row is put in.
struct Row {
  std::int32_t position;
  std::string side;
  double price;
  std::uint64_t size;
};

inline std::string snapshot_envelope(std::uint64_t seq, std::initializer_list<Row> bids,
                                     std::initializer_list<Row> asks) {
  // Three pairs are written on the next line and the loop adds two, bids and asks, which makes
  // five.
  EnvelopeWriter writer(5);
  writer.uint("seq", seq).str("type", "snapshot").str("symbol", "ABAT");
  auto& p = writer.packer();
  for (const auto* rows : {&bids, &asks}) {
    p.pack(rows == &bids ? "bids" : "asks");
    // An empty list still writes its key and a zero-length array, so the map keeps its five pairs.
    p.pack_array(static_cast<std::uint32_t>(rows->size()));
    for (const Row& row : *rows) {
      p.pack_map(5);
      p.pack("position");
      p.pack_uint64(static_cast<std::uint64_t>(row.position));
      p.pack("side");
      p.pack(row.side);
      p.pack("price");
      p.pack_double(row.price);
      p.pack("size");
      p.pack_uint64(row.size);
      p.pack("exchange");
      p.pack("MEMX");
    }
  }
  return writer.bytes();
}

}  // namespace ladderscope::testing
