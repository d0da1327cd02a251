#include "relay/l2_types.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <boost/container/small_vector.hpp>
#include <msgpack.hpp>

#include "log/logging.hpp"
#include "relay/msgpack_bounds.hpp"
#include "unicode.hpp"

namespace ladderscope {
namespace {

using msgpack::object;

// Thrown inside the decoder, caught at its boundary: the walk stays free of error plumbing and
// the happy path pays nothing for it.
class DecodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(std::string text) {
  throw DecodeFailure(text);
}

std::string quoted(std::string_view key) {
  return fmt::format("\"{}\"", key);
}

bool is_bytes(const object& value) {
  return value.type == msgpack::type::STR || value.type == msgpack::type::BIN;
}

// The bytes of a str or bin; both share one layout in msgpack::object.
std::string_view bytes_of(const object& value) {
  if (value.type == msgpack::type::STR) return {value.via.str.ptr, value.via.str.size};
  return {value.via.bin.ptr, value.via.bin.size};
}

// A key's first eight bytes as one word. With the length it decides most comparisons between
// keys in two integer compares; memcmp runs only on the rest of long keys with equal heads.
constexpr std::uint64_t head_of(std::string_view key) {
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little &&
      key.size() >= 8) {
    std::uint64_t head;
    std::memcpy(&head, key.data(), sizeof head);  // the same little-endian packing as below
    return head;
  }
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < key.size() && i < 8; ++i) {
    head |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * i);
  }
  return head;
}

// A field name of ours, with its head worked out at compile time.
struct Key {
  consteval Key(const char* literal) : name(literal), head(head_of(name)) {}  // NOLINT
  std::string_view name;
  std::uint64_t head;
};

// The entries of one map, checked once for key types and duplicates, then looked up by name.
class Fields {
 public:
  explicit Fields(const object& map) : count_(map.via.map.size) {
    slots_.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
      const msgpack::object_kv& entry = map.via.map.ptr[i];
      if (!is_bytes(entry.key)) fail("map key is not a text");
      const std::string_view key = bytes_of(entry.key);
      slots_.push_back(Slot{head_of(key), key.data(), key.size(), &entry.val});
    }
    check_unique();
  }

  const object* find(const Key& key) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (same(slots_[i], key.head, key.name)) return slots_[i].value;
    }
    return nullptr;
  }

  const object& required(const Key& key) const {
    if (const object* value = find(key)) return *value;
    fail("missing field " + quoted(key.name));
  }

 private:
  // Plain fields, no initialisers: only the entries a map has are ever written. Zeroing a
  // fixed array of them cost more than reading the keys.
  struct Slot {
    std::uint64_t head;
    const char* key_data;
    std::size_t key_size;
    const object* value;
    std::string_view key() const { return {key_data, key_size}; }
  };

  static bool same(const Slot& slot, std::uint64_t head, std::string_view key) {
    return slot.head == head && slot.key_size == key.size() &&
           (key.size() <= 8 ||
            std::memcmp(slot.key_data + 8, key.data() + 8, key.size() - 8) == 0);
  }

  // Pairwise for the usual handful of keys; sorted beyond that, so a map at the size limit
  // costs n log n rather than n².
  void check_unique() const {
    constexpr std::size_t pairwise_up_to = 16;
    if (count_ <= pairwise_up_to) {
      for (std::size_t a = 1; a < count_; ++a) {
        for (std::size_t b = 0; b < a; ++b) {
          if (same(slots_[b], slots_[a].head, slots_[a].key())) duplicate(slots_[a].key());
        }
      }
      return;
    }
    std::vector<std::string_view> keys(count_);
    for (std::size_t i = 0; i < count_; ++i) keys[i] = slots_[i].key();
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(count_);
    std::sort(keys.begin(), end);
    if (const auto repeat = std::adjacent_find(keys.begin(), end); repeat != end)
      duplicate(*repeat);
  }

  [[noreturn]] static void duplicate(std::string_view key) { fail("duplicate key " + quoted(key)); }

  std::size_t count_;
  // Room inline for any map of ours; a map with many extra keys spills to the heap.
  boost::container::small_vector<Slot, 16> slots_;
};

std::string read_text(const object& value, std::string_view key) {
  if (!is_bytes(value)) fail(quoted(key) + " is not a text");
  const std::string_view text = bytes_of(value);
  if (!is_valid_utf8(text)) fail(quoted(key) + " is not valid UTF-8");
  return std::string(text);
}

template <class Int>
Int read_integer(const object& value, std::string_view key) {
  constexpr auto low = std::numeric_limits<Int>::min();
  constexpr auto high = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  switch (value.type) {
    case msgpack::type::POSITIVE_INTEGER:
      if (value.via.u64 > high) fail(quoted(key) + " out of range");
      return static_cast<Int>(value.via.u64);
    case msgpack::type::NEGATIVE_INTEGER:
      if (value.via.i64 < low) fail(quoted(key) + " out of range");
      return static_cast<Int>(value.via.i64);
    default:
      fail(quoted(key) + " is not an integer");
  }
}

double read_float(const object& value, std::string_view key) {
  switch (value.type) {
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return value.via.f64;
    case msgpack::type::POSITIVE_INTEGER:
      return static_cast<double>(value.via.u64);
    case msgpack::type::NEGATIVE_INTEGER:
      return static_cast<double>(value.via.i64);
    default:
      fail(quoted(key) + " is not a number");
  }
}

std::uint64_t read_seq(const object& value) {
  if (value.type == msgpack::type::NEGATIVE_INTEGER) fail("\"seq\" is negative");
  if (value.type != msgpack::type::POSITIVE_INTEGER) fail("\"seq\" is not an integer");
  return value.via.u64;
}

// Field readers over one map, named after the value rules.
struct Reader {
  const Fields& fields;

  std::string text(const Key& key) const { return read_text(fields.required(key), key.name); }
  std::string text_or_empty(const Key& key) const {
    const object* value = fields.find(key);
    return value ? read_text(*value, key.name) : std::string();
  }
  std::optional<std::string> optional_text(const Key& key) const {
    const object* value = fields.find(key);
    if (!value || value->type == msgpack::type::NIL) return std::nullopt;
    return read_text(*value, key.name);
  }
  std::int32_t int32(const Key& key) const {
    return read_integer<std::int32_t>(fields.required(key), key.name);
  }
  std::int64_t int64(const Key& key) const {
    return read_integer<std::int64_t>(fields.required(key), key.name);
  }
  double number(const Key& key) const { return read_float(fields.required(key), key.name); }
};

SnapshotEntry read_snapshot_entry(const object& row) {
  const Fields fields(row);
  const Reader read{fields};
  return SnapshotEntry{.position = read.int32("position"),
                       .side = read.text("side"),
                       .price = read.number("price"),
                       .size = read.int64("size"),
                       .exchange = read.text_or_empty("exchange")};
}

std::vector<SnapshotEntry> read_snapshot_side(const Fields& fields, const Key& key) {
  const object& rows = fields.required(key);
  if (rows.type != msgpack::type::ARRAY) fail(quoted(key.name) + " is not an array");
  std::vector<SnapshotEntry> entries;
  entries.reserve(rows.via.array.size);
  for (std::uint32_t i = 0; i < rows.via.array.size; ++i) {
    const object& row = rows.via.array.ptr[i];
    if (row.type != msgpack::type::MAP) fail(fmt::format("{}[{}] is not a map", key.name, i));
    try {
      entries.push_back(read_snapshot_entry(row));
    } catch (const DecodeFailure& failure) {
      fail(fmt::format("{}[{}]: {}", key.name, i, failure.what()));
    }
  }
  return entries;
}

L2Message read_message(const Fields& fields) {
  const Reader read{fields};
  const object& tag = fields.required("type");
  if (!is_bytes(tag)) fail("\"type\" is not a text");
  const std::string_view type = bytes_of(tag);

  if (type == "depth") {
    return l2::Depth{.symbol = read.text("symbol"),
                     .position = read.int32("position"),
                     .operation = read.int32("operation"),
                     .side = read.text("side"),
                     .price = read.number("price"),
                     .size = read.int64("size"),
                     .exchange = read.text_or_empty("exchange")};
  }
  if (type == "trade") {
    return l2::Trade{.symbol = read.text("symbol"),
                     .time = read.text("time"),
                     .price = read.number("price"),
                     .size = read.int64("size"),
                     .exchange = read.text_or_empty("exchange")};
  }
  if (type == "rt_volume") {
    return l2::RtVolume{.symbol = read.text("symbol"),
                        .total_volume = read.number("total_volume"),
                        .vwap = read.number("vwap")};
  }
  if (type == "contract_info") {
    return l2::ContractInfo{.symbol = read.text("symbol"),
                            .long_name = read.text("long_name"),
                            .industry = read.text("industry"),
                            .category = read.text("category")};
  }
  if (type == "snapshot") {
    return l2::Snapshot{.symbol = read.text("symbol"),
                        .bids = read_snapshot_side(fields, "bids"),
                        .asks = read_snapshot_side(fields, "asks")};
  }
  if (type == "depth_status") {
    return l2::DepthStatus{.symbol = read.text("symbol"), .message = read.text("message")};
  }
  if (type == "luld") {
    return l2::Luld{.symbol = read.text("symbol"),
                    .limit_up = read.number("limit_up"),
                    .limit_down = read.number("limit_down"),
                    .indicator = read.optional_text("indicator")};
  }
  // The tag is the sender's bytes and ends up in the log: keep it short.
  fail(fmt::format("unknown message type \"{}\"", type.substr(0, 64)));
}

L2Envelope read_envelope(const object& root) {
  if (root.type != msgpack::type::MAP) fail("envelope is not a map");
  const Fields fields(root);
  const std::uint64_t seq = read_seq(fields.required("seq"));
  return L2Envelope{seq, read_message(fields)};
}

// Strings and bins stay in the payload: the walk copies only what the message keeps.
bool reference_payload(msgpack::type::object_type, std::size_t, void*) {
  return true;
}

// The decoder's own limits, as a second guard behind oversized_header: nothing in a payload
// can be larger than the payload.
msgpack::unpack_limit decode_limits(std::size_t payload_size) {
  return msgpack::unpack_limit(payload_size, payload_size / 2, payload_size, payload_size,
                               payload_size, l2::max_nesting + 1);
}

// Empties the zone on every way out, so a large snapshot's chunks are not kept until the next
// payload arrives (a cleared zone keeps only its first chunk).
struct ZoneReset {
  msgpack::zone& zone;
  ~ZoneReset() { zone.clear(); }
};

}  // namespace

Result<L2Envelope> decode_envelope(std::string_view payload) {
  thread_local msgpack::zone zone;
  const ZoneReset reset{zone};
  try {
    if (const auto refused = oversized_header(payload, l2::max_nesting)) {
      return Error(std::string(*refused));
    }
    std::size_t offset = 0;
    const object root = msgpack::unpack(zone, payload.data(), payload.size(), offset,
                                        &reference_payload, nullptr, decode_limits(payload.size()));
    if (offset != payload.size()) {
      return Error(fmt::format("{} trailing bytes after the envelope", payload.size() - offset));
    }
    return read_envelope(root);
  } catch (const std::exception& failure) {  // ours, msgpack's unpack_error, bad_alloc
    return Error(failure.what());
  } catch (...) {
    return Error("undecodable payload");
  }
}

void track_sequence(std::uint64_t seq, std::uint64_t& last_seq, RelayTransport transport) {
  // Written so that last_seq + 1 cannot wrap.
  if (last_seq != 0 && seq > last_seq && seq - last_seq > 1) {
    const std::uint64_t missed = seq - last_seq - 1;
    if (transport == RelayTransport::WebSocket) {
      static const auto logger = log::get("ladderscope::ws_client");
      logger->warn("L2 seq gap: {} messages missed (last={}, got={})", missed, last_seq, seq);
    } else {
      static const auto logger = log::get("ladderscope::quic_client");
      logger->warn("L2 QUIC seq gap: {} messages missed (last={}, got={})", missed, last_seq, seq);
    }
  }
  last_seq = seq;
}

}  // namespace ladderscope
