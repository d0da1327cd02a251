#include "relay/envelope_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/container/small_vector.hpp>

#include "relay/msgpack_reader.hpp"
#include "unicode.hpp"

namespace ladderscope {
namespace {

using Kind = MsgpackItem::Kind;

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

// Every key any message kind or snapshot row reads.
enum class Field : std::uint8_t {
  seq,
  type,
  symbol,
  position,
  operation,
  side,
  price,
  size,
  exchange,
  time,
  total_volume,
  vwap,
  long_name,
  industry,
  category,
  bids,
  asks,
  message,
  limit_up,
  limit_down,
  indicator,
  none
};
constexpr std::size_t field_count = static_cast<std::size_t>(Field::none);

constexpr std::array<std::string_view, field_count> field_names = {
    "seq",      "type",     "symbol", "position",     "operation", "side",       "price",
    "size",     "exchange", "time",   "total_volume", "vwap",      "long_name",  "industry",
    "category", "bids",     "asks",   "message",      "limit_up",  "limit_down", "indicator"};

std::string_view name_of(Field field) {
  return field_names[static_cast<std::size_t>(field)];
}

// Whether `key` is `name`: bytes compared over a constant length, which the compiler turns
// into one or two integer compares rather than a call.
template <std::size_t N>
constexpr bool is(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && std::char_traits<char>::compare(key.data(), name, N - 1) == 0;
}

// By length first, then by the bytes.
constexpr Field field_of(std::string_view key) {
  switch (key.size()) {
    case 3:
      return is(key, "seq") ? Field::seq : Field::none;
    case 4:
      if (is(key, "type")) return Field::type;
      if (is(key, "side")) return Field::side;
      if (is(key, "size")) return Field::size;
      if (is(key, "time")) return Field::time;
      if (is(key, "vwap")) return Field::vwap;
      if (is(key, "bids")) return Field::bids;
      if (is(key, "asks")) return Field::asks;
      return Field::none;
    case 5:
      return is(key, "price") ? Field::price : Field::none;
    case 6:
      return is(key, "symbol") ? Field::symbol : Field::none;
    case 7:
      return is(key, "message") ? Field::message : Field::none;
    case 8:
      if (is(key, "position")) return Field::position;
      if (is(key, "exchange")) return Field::exchange;
      if (is(key, "industry")) return Field::industry;
      if (is(key, "category")) return Field::category;
      if (is(key, "limit_up")) return Field::limit_up;
      return Field::none;
    case 9:
      if (is(key, "operation")) return Field::operation;
      if (is(key, "long_name")) return Field::long_name;
      if (is(key, "indicator")) return Field::indicator;
      return Field::none;
    case 10:
      return is(key, "limit_down") ? Field::limit_down : Field::none;
    case 12:
      return is(key, "total_volume") ? Field::total_volume : Field::none;
    default:
      return Field::none;
  }
}

constexpr bool every_name_found() {
  for (std::size_t i = 0; i < field_count; ++i) {
    if (field_of(field_names[i]) != static_cast<Field>(i)) return false;
  }
  return field_of("sequence") == Field::none && field_of("") == Field::none;
}
static_assert(every_name_found());

// The entries of one map: where each known field's value is, and what is wrong with the keys.
// Key faults are kept, not thrown, because the bytes after them are checked first.
class Fields {
 public:
  // Reads the `entries` of a map whose header `reader` has just passed, at `depth` open
  // containers, walking through container values (a field's container is read again later
  // from item.data). Keys are str or bin, compared by their bytes.
  void scan(MsgpackReader& reader, std::uint64_t entries, std::size_t depth) {
    // Pairwise for the usual handful of keys; sorted beyond that, so a map at the size limit
    // costs n log n rather than n².
    constexpr std::uint64_t pairwise_up_to = 16;
    const bool many = entries > pairwise_up_to;
    boost::container::small_vector<std::string_view, 8> others;  // keys we do not read
    for (std::uint64_t i = 0; i < entries; ++i) {
      const MsgpackItem key = reader.next(depth);
      if (key.is_container()) reader.skip_contents(key, depth + 1);
      const MsgpackItem value = reader.next(depth);
      if (value.is_container()) reader.skip_contents(value, depth + 1);
      if (key.kind != Kind::Bytes) {
        non_text_key_ = true;
        continue;
      }
      const std::string_view name = key.bytes();
      const Field field = field_of(name);
      if (field != Field::none) {
        const std::uint32_t bit = 1u << static_cast<unsigned>(field);
        if (present_ & bit) {
          repeated(name, many);
        } else {
          present_ |= bit;
          items_[static_cast<std::size_t>(field)] = value;
        }
      } else if (many) {
        others.push_back(name);
      } else {
        if (std::find(others.begin(), others.end(), name) != others.end()) repeated(name, many);
        others.push_back(name);
      }
    }
    if (many) {
      std::sort(others.begin(), others.end());
      if (const auto repeat = std::adjacent_find(others.begin(), others.end());
          repeat != others.end()) {
        repeated(*repeat, many);
      }
    }
  }

  // The first key fault: a key that is not a text, else the first repeated key (the smallest,
  // in a map of many keys).
  void check_keys() const {
    if (non_text_key_) fail("map key is not a text");
    if (duplicate_) fail("duplicate key " + quoted(*duplicate_));
  }

  const MsgpackItem* find(Field field) const {
    if (!(present_ & (1u << static_cast<unsigned>(field)))) return nullptr;
    return &items_[static_cast<std::size_t>(field)];
  }

  const MsgpackItem& required(Field field) const {
    if (const MsgpackItem* value = find(field)) return *value;
    fail("missing field " + quoted(name_of(field)));
  }

 private:
  void repeated(std::string_view key, bool many) {
    if (!duplicate_ || (many && key < *duplicate_)) duplicate_ = key;
  }

  std::uint32_t present_ = 0;  // a bit per Field; only those items are written
  bool non_text_key_ = false;
  std::optional<std::string_view> duplicate_;
  std::array<MsgpackItem, field_count> items_;
};

std::string read_text(const MsgpackItem& value, Field key) {
  if (value.kind != Kind::Bytes) fail(quoted(name_of(key)) + " is not a text");
  const std::string_view text = value.bytes();
  if (!is_valid_utf8(text)) fail(quoted(name_of(key)) + " is not valid UTF-8");
  return std::string(text);
}

template <class Int>
Int read_integer(const MsgpackItem& value, Field key) {
  constexpr auto low = std::numeric_limits<Int>::min();
  constexpr auto high = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  switch (value.kind) {
    case Kind::Uint:
      if (value.value > high) fail(quoted(name_of(key)) + " out of range");
      return static_cast<Int>(value.value);
    case Kind::Int:
      if (value.as_int() < low) fail(quoted(name_of(key)) + " out of range");
      return static_cast<Int>(value.as_int());
    default:
      fail(quoted(name_of(key)) + " is not an integer");
  }
}

double read_float(const MsgpackItem& value, Field key) {
  switch (value.kind) {
    case Kind::Float:
      return value.as_float();
    case Kind::Uint:
      return static_cast<double>(value.value);
    case Kind::Int:
      return static_cast<double>(value.as_int());
    default:
      fail(quoted(name_of(key)) + " is not a number");
  }
}

std::uint64_t read_seq(const MsgpackItem& value) {
  if (value.kind == Kind::Int) fail("\"seq\" is negative");
  if (value.kind != Kind::Uint) fail("\"seq\" is not an integer");
  return value.value;
}

// Field readers over one map, named after the value rules.
struct Reader {
  const Fields& fields;

  std::string text(Field key) const { return read_text(fields.required(key), key); }
  std::string text_or_empty(Field key) const {
    const MsgpackItem* value = fields.find(key);
    return value ? read_text(*value, key) : std::string();
  }
  std::optional<std::string> optional_text(Field key) const {
    const MsgpackItem* value = fields.find(key);
    if (!value || value->kind == Kind::Nil) return std::nullopt;
    return read_text(*value, key);
  }
  std::int32_t int32(Field key) const {
    return read_integer<std::int32_t>(fields.required(key), key);
  }
  std::int64_t int64(Field key) const {
    return read_integer<std::int64_t>(fields.required(key), key);
  }
  double number(Field key) const { return read_float(fields.required(key), key); }
};

SnapshotEntry read_snapshot_entry(const Fields& fields) {
  fields.check_keys();
  const Reader read{fields};
  return SnapshotEntry{.position = read.int32(Field::position),
                       .side = read.text(Field::side),
                       .price = read.number(Field::price),
                       .size = read.int64(Field::size),
                       .exchange = read.text_or_empty(Field::exchange)};
}

// The rows are read again from where the envelope's walk passed through them, at the same
// depths, so the checks on the way cannot fail now. `end` is the payload's.
std::vector<SnapshotEntry> read_snapshot_side(const Fields& fields, Field key, const char* end) {
  const MsgpackItem& rows = fields.required(key);
  if (rows.kind != Kind::Array) fail(quoted(name_of(key)) + " is not an array");
  const std::string_view name = name_of(key);
  std::vector<SnapshotEntry> entries;
  entries.reserve(rows.value);
  constexpr std::size_t row_depth = 2;  // envelope, side
  MsgpackReader reader(rows.data, end, l2::max_nesting, rows.objects());
  for (std::uint64_t i = 0; i < rows.value; ++i) {
    const MsgpackItem row = reader.next(row_depth);
    if (row.kind != Kind::Map) fail(fmt::format("{}[{}] is not a map", name, i));
    Fields row_fields;
    row_fields.scan(reader, row.value, row_depth + 1);
    try {
      entries.push_back(read_snapshot_entry(row_fields));
    } catch (const DecodeFailure& failure) {
      fail(fmt::format("{}[{}]: {}", name, i, failure.what()));
    }
  }
  return entries;
}

L2Message read_message(const Fields& fields, const char* end) {
  const Reader read{fields};
  const MsgpackItem& tag = fields.required(Field::type);
  if (tag.kind != Kind::Bytes) fail("\"type\" is not a text");
  const std::string_view type = tag.bytes();

  if (type == "depth") {
    return l2::Depth{.symbol = read.text(Field::symbol),
                     .position = read.int32(Field::position),
                     .operation = read.int32(Field::operation),
                     .side = read.text(Field::side),
                     .price = read.number(Field::price),
                     .size = read.int64(Field::size),
                     .exchange = read.text_or_empty(Field::exchange)};
  }
  if (type == "trade") {
    return l2::Trade{.symbol = read.text(Field::symbol),
                     .time = read.text(Field::time),
                     .price = read.number(Field::price),
                     .size = read.int64(Field::size),
                     .exchange = read.text_or_empty(Field::exchange)};
  }
  if (type == "rt_volume") {
    return l2::RtVolume{.symbol = read.text(Field::symbol),
                        .total_volume = read.number(Field::total_volume),
                        .vwap = read.number(Field::vwap)};
  }
  if (type == "contract_info") {
    return l2::ContractInfo{.symbol = read.text(Field::symbol),
                            .long_name = read.text(Field::long_name),
                            .industry = read.text(Field::industry),
                            .category = read.text(Field::category)};
  }
  if (type == "snapshot") {
    return l2::Snapshot{.symbol = read.text(Field::symbol),
                        .bids = read_snapshot_side(fields, Field::bids, end),
                        .asks = read_snapshot_side(fields, Field::asks, end)};
  }
  if (type == "depth_status") {
    return l2::DepthStatus{.symbol = read.text(Field::symbol),
                           .message = read.text(Field::message)};
  }
  if (type == "luld") {
    return l2::Luld{.symbol = read.text(Field::symbol),
                    .limit_up = read.number(Field::limit_up),
                    .limit_down = read.number(Field::limit_down),
                    .indicator = read.optional_text(Field::indicator)};
  }
  // The tag is the sender's bytes and ends up in the log: keep it short.
  fail(fmt::format("unknown message type \"{}\"", type.substr(0, 64)));
}

// One walk over the whole payload checks every header and finds the envelope's fields; only
// then are the fields read, so malformed bytes anywhere are reported before a wrong field.
L2Envelope read_envelope(std::string_view payload) {
  const char* const end = payload.data() + payload.size();
  MsgpackReader reader(payload.data(), end, l2::max_nesting);
  const MsgpackItem root = reader.next(0);
  Fields fields;
  if (root.kind == Kind::Map) {
    fields.scan(reader, root.value, 1);
  } else if (root.is_container()) {
    reader.skip_contents(root, 1);
  }
  if (reader.left() != 0) {
    fail(fmt::format("{} trailing bytes after the envelope", reader.left()));
  }
  if (root.kind != Kind::Map) fail("envelope is not a map");
  fields.check_keys();
  const std::uint64_t seq = read_seq(fields.required(Field::seq));
  return L2Envelope{seq, read_message(fields, end)};
}

}  // namespace

Result<L2Envelope> decode_envelope(std::string_view payload) {
  try {
    return read_envelope(payload);
  } catch (const std::exception& failure) {  // ours, the reader's, bad_alloc
    return Error(failure.what());
  } catch (...) {
    return Error("undecodable payload");
  }
}

std::uint64_t follow_sequence(std::uint64_t seq, std::uint64_t& last_seq) {
  // Written so that last_seq + 1 cannot wrap.
  const std::uint64_t missed =
      last_seq != 0 && seq > last_seq && seq - last_seq > 1 ? seq - last_seq - 1 : 0;
  last_seq = seq;
  return missed;
}

}  // namespace ladderscope
