#include "record/format.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <msgpack.hpp>

namespace ladderscope::record {
namespace {

enum Kind : std::int64_t {
  segment_kind = 0,
  depth_kind,
  trade_kind,
  rt_volume_kind,
  company_kind,
  depth_status_kind,
  band_kind,
  connection_kind,
};

constexpr std::size_t prefix_bytes = 4;

// msgpack's packer writes into any stream with write(), a few bytes per call. This one
// collects one item on the stack (a long text spills to the heap), so that the output grows
// once per item rather than once per field: recording runs on the feed's thread.
class ItemBytes {
 public:
  void write(const char* data, std::size_t size) {
    if (spill_.empty() && size_ + size <= inline_.size()) {
      std::memcpy(inline_.data() + size_, data, size);
      size_ += size;
      return;
    }
    if (spill_.empty()) spill_.assign(inline_.data(), size_);
    spill_.append(data, size);
  }
  std::string_view bytes() const {
    return spill_.empty() ? std::string_view(inline_.data(), size_) : std::string_view(spill_);
  }

 private:
  std::array<char, 192> inline_;
  std::size_t size_ = 0;
  std::string spill_;
};

using Packer = msgpack::packer<ItemBytes>;

// Lets `pack` write the body, then appends the length prefix and the body.
template <class Pack>
void append_prefixed(std::vector<std::uint8_t>& out, Pack pack) {
  ItemBytes body;
  Packer packer(body);
  pack(packer);
  const std::string_view bytes = body.bytes();
  const std::size_t start = out.size();
  out.resize(start + prefix_bytes + bytes.size());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  for (std::size_t i = 0; i < prefix_bytes; ++i) {
    out[start + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  std::memcpy(out.data() + start + prefix_bytes, bytes.data(), bytes.size());
}

void pack_text(Packer& packer, std::string_view text) {
  packer.pack_str(static_cast<std::uint32_t>(text.size()));
  packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the subset of MessagePack the writer above produces, strictly: a value of another
// type than expected is damage, not something to convert.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return at_ == bytes_.size(); }

  std::uint32_t array_header() { return container_header(0x90, 0xdc, "an array"); }
  std::uint32_t map_header() { return container_header(0x80, 0xde, "a map"); }

  std::int64_t integer() {
    const std::uint8_t tag = byte();
    if (tag <= 0x7f) return tag;
    if (tag >= 0xe0) return static_cast<std::int8_t>(tag);
    switch (tag) {
      case 0xcc:
        return static_cast<std::int64_t>(big_endian(1));
      case 0xcd:
        return static_cast<std::int64_t>(big_endian(2));
      case 0xce:
        return static_cast<std::int64_t>(big_endian(4));
      case 0xcf: {
        const std::uint64_t value = big_endian(8);
        if (value > static_cast<std::uint64_t>(INT64_MAX)) throw Damaged("integer out of range");
        return static_cast<std::int64_t>(value);
      }
      case 0xd0:
        return static_cast<std::int8_t>(big_endian(1));
      case 0xd1:
        return static_cast<std::int16_t>(big_endian(2));
      case 0xd2:
        return static_cast<std::int32_t>(big_endian(4));
      case 0xd3:
        return static_cast<std::int64_t>(big_endian(8));
      default:
        throw Damaged("an integer expected");
    }
  }

  double number() {
    const std::uint8_t tag = peek();
    if (tag == 0xcb) {
      ++at_;
      return std::bit_cast<double>(big_endian(8));
    }
    if (tag == 0xca) {
      ++at_;
      return std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(4)));
    }
    return static_cast<double>(integer());
  }

  bool boolean() {
    const std::uint8_t tag = byte();
    if (tag == 0xc2) return false;
    if (tag == 0xc3) return true;
    throw Damaged("a boolean expected");
  }

  std::string text() {
    const std::uint8_t tag = byte();
    std::size_t size = 0;
    if ((tag & 0xe0) == 0xa0) {
      size = tag & 0x1f;
    } else if (tag == 0xd9) {
      size = big_endian(1);
    } else if (tag == 0xda) {
      size = big_endian(2);
    } else if (tag == 0xdb) {
      size = big_endian(4);
    } else {
      throw Damaged("a string expected");
    }
    need(size);
    std::string out(reinterpret_cast<const char*>(bytes_.data() + at_), size);
    at_ += size;
    return out;
  }

  // Skips one value of any type the writer uses (a newer writer's extra header fields).
  void skip() {
    const std::uint8_t tag = peek();
    if (tag <= 0x7f || tag >= 0xe0 || (tag >= 0xcc && tag <= 0xd3)) {
      (void)integer();
    } else if (tag == 0xca || tag == 0xcb) {
      (void)number();
    } else if (tag == 0xc2 || tag == 0xc3) {
      (void)boolean();
    } else if (tag == 0xc0) {
      ++at_;
    } else if ((tag & 0xe0) == 0xa0 || (tag >= 0xd9 && tag <= 0xdb)) {
      (void)text();
    } else if ((tag & 0xf0) == 0x90 || tag == 0xdc || tag == 0xdd) {
      for (std::uint32_t n = array_header(); n > 0; --n) skip();
    } else if ((tag & 0xf0) == 0x80 || tag == 0xde || tag == 0xdf) {
      for (std::uint32_t n = map_header(); n > 0; --n) {
        skip();
        skip();
      }
    } else {
      throw Damaged("an unknown value type");
    }
  }

 private:
  std::uint8_t peek() {
    need(1);
    return bytes_[at_];
  }
  std::uint8_t byte() {
    const std::uint8_t value = peek();
    ++at_;
    return value;
  }
  void need(std::size_t size) const {
    if (bytes_.size() - at_ < size) throw Damaged("a value runs past its record");
  }
  std::uint64_t big_endian(std::size_t size) {
    need(size);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes_[at_ + i];
    at_ += size;
    return value;
  }
  std::uint32_t container_header(std::uint8_t fix, std::uint8_t tag16, const char* what) {
    const std::uint8_t tag = byte();
    if ((tag & 0xf0) == fix) return tag & 0x0f;
    if (tag == tag16) return static_cast<std::uint32_t>(big_endian(2));
    if (tag == tag16 + 1) return static_cast<std::uint32_t>(big_endian(4));
    throw Damaged(std::string(what) + " expected");
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// The body of the item at the front, once its prefix and body are all there.
DecodeResult<std::span<const std::uint8_t>> framed(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < prefix_bytes) return NeedMore{};
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < prefix_bytes; ++i) length |= std::uint32_t{bytes[i]} << (8 * i);
  if (length == 0 || length > max_item_bytes) return Error("a record of impossible length");
  if (bytes.size() - prefix_bytes < length) return NeedMore{};
  return Decoded<std::span<const std::uint8_t>>{bytes.subspan(prefix_bytes, length),
                                                prefix_bytes + length};
}

void expect_fields(std::uint32_t actual, std::uint32_t expected) {
  if (actual != expected) throw Damaged("a record with the wrong number of fields");
}

Item read_item(Cursor& in) {
  const std::uint32_t fields = in.array_header();
  if (fields < 2) throw Damaged("a record without kind and time");
  const std::int64_t kind = in.integer();
  const std::int64_t at = in.integer();
  switch (kind) {
    case segment_kind: {
      expect_fields(fields, 4);
      SegmentStart segment{at, in.text(), {}};
      segment.source = in.text();
      return segment;
    }
    case depth_kind: {
      expect_fields(fields, 8);
      DepthUpdate depth;
      depth.position = static_cast<std::int32_t>(in.integer());
      depth.market_maker = in.text();
      const std::int64_t operation = in.integer();
      const std::int64_t side = in.integer();
      if (operation < 0 || operation > 2 || side < 0 || side > 1) throw Damaged("a bad depth row");
      depth.operation = static_cast<Operation>(operation);
      depth.side = static_cast<Side>(side);
      depth.price = in.number();
      depth.size = in.integer();
      return Entry{at, std::move(depth)};
    }
    case trade_kind: {
      expect_fields(fields, 6);
      TradeUpdate trade;
      trade.time = in.text();
      trade.price = in.number();
      trade.size = in.integer();
      trade.exchange = in.text();
      return Entry{at, std::move(trade)};
    }
    case rt_volume_kind: {
      expect_fields(fields, 4);
      RtVolumeUpdate volume;
      volume.volume = in.number();
      volume.vwap = in.number();
      return Entry{at, volume};
    }
    case company_kind: {
      expect_fields(fields, 5);
      CompanyInfo company;
      company.long_name = in.text();
      company.industry = in.text();
      company.category = in.text();
      return Entry{at, std::move(company)};
    }
    case depth_status_kind:
      expect_fields(fields, 3);
      return Entry{at, DepthStatusRecord{in.text()}};
    case band_kind: {
      expect_fields(fields, 4);
      LuldUpdate band;
      band.limit_up = in.number();
      band.limit_down = in.number();
      return Entry{at, band};
    }
    case connection_kind:
      expect_fields(fields, 3);
      return Entry{at, ConnectionChange{in.boolean()}};
    default:
      throw Damaged("a record of unknown kind");
  }
}

void pack_body(Packer& p, std::int64_t at, const DepthUpdate& d) {
  p.pack_array(8).pack_int64(depth_kind).pack_int64(at).pack_int32(d.position);
  pack_text(p, d.market_maker);
  p.pack_uint8(static_cast<std::uint8_t>(d.operation))
      .pack_uint8(static_cast<std::uint8_t>(d.side))
      .pack_double(d.price)
      .pack_int64(d.size);
}

void pack_body(Packer& p, std::int64_t at, const TradeUpdate& t) {
  p.pack_array(6).pack_int64(trade_kind).pack_int64(at);
  pack_text(p, t.time);
  p.pack_double(t.price).pack_int64(t.size);
  pack_text(p, t.exchange);
}

void pack_body(Packer& p, std::int64_t at, const RtVolumeUpdate& v) {
  p.pack_array(4).pack_int64(rt_volume_kind).pack_int64(at);
  p.pack_double(v.volume).pack_double(v.vwap);
}

void pack_body(Packer& p, std::int64_t at, const CompanyInfo& c) {
  p.pack_array(5).pack_int64(company_kind).pack_int64(at);
  pack_text(p, c.long_name);
  pack_text(p, c.industry);
  pack_text(p, c.category);
}

void pack_body(Packer& p, std::int64_t at, const DepthStatusRecord& s) {
  p.pack_array(3).pack_int64(depth_status_kind).pack_int64(at);
  pack_text(p, s.text);
}

void pack_body(Packer& p, std::int64_t at, const LuldUpdate& b) {
  p.pack_array(4).pack_int64(band_kind).pack_int64(at);
  p.pack_double(b.limit_up).pack_double(b.limit_down);
}

void pack_body(Packer& p, std::int64_t at, const ConnectionChange& c) {
  p.pack_array(3).pack_int64(connection_kind).pack_int64(at);
  if (c.up) {
    p.pack_true();
  } else {
    p.pack_false();
  }
}

template <class Value>
void append_body(std::vector<std::uint8_t>& out, std::int64_t at_ns, const Value& value) {
  append_prefixed(out, [&](Packer& p) { pack_body(p, at_ns, value); });
}

}  // namespace

void append_header(std::vector<std::uint8_t>& out, const Header& header) {
  append_prefixed(out, [&](Packer& p) {
    p.pack_map(5);
    pack_text(p, "format");
    pack_text(p, header.format);
    pack_text(p, "version");
    p.pack_int64(header.version);
    pack_text(p, "program");
    pack_text(p, header.program);
    pack_text(p, "source");
    pack_text(p, header.source);
    pack_text(p, "started_unix_ns");
    p.pack_int64(header.started_unix_ns);
  });
}

void append_item(std::vector<std::uint8_t>& out, const Item& item) {
  if (const auto* segment = std::get_if<SegmentStart>(&item)) {
    append_prefixed(out, [&](Packer& p) {
      p.pack_array(4).pack_int64(segment_kind).pack_int64(segment->at_ns);
      pack_text(p, segment->symbol);
      pack_text(p, segment->source);
    });
    return;
  }
  const Entry& entry = std::get<Entry>(item);
  std::visit([&](const auto& record) { append_body(out, entry.at_ns, record); }, entry.record);
}

void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns, const DepthUpdate& value) {
  append_body(out, at_ns, value);
}
void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns, const TradeUpdate& value) {
  append_body(out, at_ns, value);
}
void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns,
                  const RtVolumeUpdate& value) {
  append_body(out, at_ns, value);
}
void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns, const CompanyInfo& value) {
  append_body(out, at_ns, value);
}
void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns,
                  const DepthStatusRecord& value) {
  append_body(out, at_ns, value);
}
void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns, const LuldUpdate& value) {
  append_body(out, at_ns, value);
}
void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns,
                  const ConnectionChange& value) {
  append_body(out, at_ns, value);
}

DecodeResult<std::size_t> item_size(std::span<const std::uint8_t> bytes) {
  auto body = framed(bytes);
  if (auto* whole = std::get_if<Decoded<std::span<const std::uint8_t>>>(&body)) {
    return Decoded<std::size_t>{whole->consumed, whole->consumed};
  }
  if (auto* error = std::get_if<Error>(&body)) return std::move(*error);
  return NeedMore{};
}

DecodeResult<Header> decode_header(std::span<const std::uint8_t> bytes) {
  const Error foreign("not a recording of this program");
  auto body = framed(bytes);
  if (std::holds_alternative<Error>(body)) return foreign;
  if (std::holds_alternative<NeedMore>(body)) return NeedMore{};
  const auto& whole = std::get<Decoded<std::span<const std::uint8_t>>>(body);
  Header header;
  header.format.clear();
  header.version = 0;
  try {
    Cursor in(whole.value);
    for (std::uint32_t n = in.map_header(); n > 0; --n) {
      const std::string key = in.text();
      if (key == "format") {
        header.format = in.text();
      } else if (key == "version") {
        header.version = in.integer();
      } else if (key == "program") {
        header.program = in.text();
      } else if (key == "source") {
        header.source = in.text();
      } else if (key == "started_unix_ns") {
        header.started_unix_ns = in.integer();
      } else {
        in.skip();
      }
    }
  } catch (const Damaged&) {
    return foreign;
  }
  if (header.format != format_name) return foreign;
  if (header.version > format_version) {
    return Error("a recording of format version " + std::to_string(header.version) +
                 ", newer than this program reads (" + std::to_string(format_version) +
                 "); it was made by version " + header.program);
  }
  if (header.version < 1) return foreign;
  return Decoded<Header>{std::move(header), whole.consumed};
}

DecodeResult<Item> decode_item(std::span<const std::uint8_t> bytes) {
  auto body = framed(bytes);
  if (auto* error = std::get_if<Error>(&body)) return std::move(*error);
  if (std::holds_alternative<NeedMore>(body)) return NeedMore{};
  const auto& whole = std::get<Decoded<std::span<const std::uint8_t>>>(body);
  try {
    Cursor in(whole.value);
    Item item = read_item(in);
    if (!in.at_end()) throw Damaged("trailing bytes in a record");
    return Decoded<Item>{std::move(item), whole.consumed};
  } catch (const Damaged& damage) {
    return Error(std::string("a damaged record: ") + damage.what());
  }
}

}  // namespace ladderscope::record
