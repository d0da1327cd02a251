#include "record/format.hpp"

#include <cstdint>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>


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

// Writes one item's MessagePack straight into the output, after a length prefix it fills in
// at the end, in the compact forms a MessagePack packer chooses. Recording encodes on the
// feed's thread: a few stores per field, and the output grows once per item.
class ItemWriter {
 public:
  explicit ItemWriter(std::vector<std::uint8_t>& out) : out_(out), start_(out.size()) {
    room(prefix_bytes + 64);
    used_ = prefix_bytes;
  }

  // The prefix, and the output cut to what was written.
  void finish() {
    const auto length = static_cast<std::uint32_t>(used_ - prefix_bytes);
    out_.resize(start_ + used_);
    for (std::size_t i = 0; i < prefix_bytes; ++i) {
      out_[start_ + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
  }

  ItemWriter& array(std::uint32_t size) { return container(0x90, 0xdc, size); }
  ItemWriter& map(std::uint32_t size) { return container(0x80, 0xde, size); }

  ItemWriter& integer(std::int64_t value) {
    room(9);
    if (value >= -32 && value <= 127) {
      put(static_cast<std::uint8_t>(value));  // positive or negative fixint
    } else if (value > 0) {
      const auto bits = static_cast<std::uint64_t>(value);
      if (bits <= 0xff) {
        tagged(0xcc, bits, 1);
      } else if (bits <= 0xffff) {
        tagged(0xcd, bits, 2);
      } else if (bits <= 0xffffffff) {
        tagged(0xce, bits, 4);
      } else {
        tagged(0xcf, bits, 8);
      }
    } else {
      const auto bits = static_cast<std::uint64_t>(value);
      if (value >= INT8_MIN) {
        tagged(0xd0, bits, 1);
      } else if (value >= INT16_MIN) {
        tagged(0xd1, bits, 2);
      } else if (value >= INT32_MIN) {
        tagged(0xd2, bits, 4);
      } else {
        tagged(0xd3, bits, 8);
      }
    }
    return *this;
  }

  // A whole number as an integer (shorter, and the reader takes either); the int64 range
  // only, which the reader's integers cover.
  ItemWriter& number(double value) {
    constexpr double int64_end = 9223372036854775808.0;  // 2^63
    if (value >= -int64_end && value < int64_end &&
        value == static_cast<double>(static_cast<std::int64_t>(value))) {
      return integer(static_cast<std::int64_t>(value));
    }
    room(9);
    tagged(0xcb, std::bit_cast<std::uint64_t>(value), 8);
    return *this;
  }

  ItemWriter& boolean(bool value) {
    room(1);
    put(value ? 0xc3 : 0xc2);
    return *this;
  }

  ItemWriter& text(std::string_view value) {
    const std::size_t size = value.size();
    room(5 + size);
    if (size < 32) {
      put(static_cast<std::uint8_t>(0xa0 | size));
    } else if (size <= 0xff) {
      tagged(0xd9, size, 1);
    } else if (size <= 0xffff) {
      tagged(0xda, size, 2);
    } else {
      tagged(0xdb, size, 4);
    }
    std::memcpy(out_.data() + start_ + used_, value.data(), size);
    used_ += size;
    return *this;
  }

 private:
  ItemWriter& container(std::uint8_t fix, std::uint8_t wide, std::uint32_t size) {
    room(5);
    if (size < 16) {
      put(static_cast<std::uint8_t>(fix | size));
    } else if (size <= 0xffff) {
      tagged(wide, size, 2);
    } else {
      tagged(static_cast<std::uint8_t>(wide + 1), size, 4);
    }
    return *this;
  }

  // Makes room for `bytes` more; the output is cut back in finish().
  void room(std::size_t bytes) {
    if (out_.size() - start_ - used_ < bytes) out_.resize(start_ + used_ + bytes + 64);
  }
  void put(std::uint8_t byte) { out_[start_ + used_++] = byte; }
  // A type byte, then `value` big-endian in `width` bytes.
  void tagged(std::uint8_t tag, std::uint64_t value, std::size_t width) {
    std::uint8_t* at = out_.data() + start_ + used_;
    at[0] = tag;
    for (std::size_t i = 0; i < width; ++i) {
      at[1 + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
    used_ += 1 + width;
  }

  std::vector<std::uint8_t>& out_;
  std::size_t start_;
  std::size_t used_ = 0;
};

template <class Pack>
void append_prefixed(std::vector<std::uint8_t>& out, Pack pack) {
  ItemWriter writer(out);
  pack(writer);
  writer.finish();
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

void pack_body(ItemWriter& w, std::int64_t at, const DepthUpdate& d) {
  w.array(8).integer(depth_kind).integer(at).integer(d.position).text(d.market_maker);
  w.integer(static_cast<std::uint8_t>(d.operation)).integer(static_cast<std::uint8_t>(d.side));
  w.number(d.price).integer(d.size);
}

void pack_body(ItemWriter& w, std::int64_t at, const TradeUpdate& t) {
  w.array(6).integer(trade_kind).integer(at).text(t.time);
  w.number(t.price).integer(t.size).text(t.exchange);
}

void pack_body(ItemWriter& w, std::int64_t at, const RtVolumeUpdate& v) {
  w.array(4).integer(rt_volume_kind).integer(at).number(v.volume).number(v.vwap);
}

void pack_body(ItemWriter& w, std::int64_t at, const CompanyInfo& c) {
  w.array(5).integer(company_kind).integer(at);
  w.text(c.long_name).text(c.industry).text(c.category);
}

void pack_body(ItemWriter& w, std::int64_t at, const DepthStatusRecord& s) {
  w.array(3).integer(depth_status_kind).integer(at).text(s.text);
}

void pack_body(ItemWriter& w, std::int64_t at, const LuldUpdate& b) {
  w.array(4).integer(band_kind).integer(at).number(b.limit_up).number(b.limit_down);
}

void pack_body(ItemWriter& w, std::int64_t at, const ConnectionChange& c) {
  w.array(3).integer(connection_kind).integer(at).boolean(c.up);
}

template <class Value>
void append_body(std::vector<std::uint8_t>& out, std::int64_t at_ns, const Value& value) {
  append_prefixed(out, [&](ItemWriter& w) { pack_body(w, at_ns, value); });
}

}  // namespace

void append_header(std::vector<std::uint8_t>& out, const Header& header) {
  append_prefixed(out, [&](ItemWriter& w) {
    w.map(5);
    w.text("format").text(header.format);
    w.text("version").integer(header.version);
    w.text("program").text(header.program);
    w.text("source").text(header.source);
    w.text("started_unix_ns").integer(header.started_unix_ns);
  });
}

void append_item(std::vector<std::uint8_t>& out, const Item& item) {
  if (const auto* segment = std::get_if<SegmentStart>(&item)) {
    append_prefixed(out, [&](ItemWriter& w) {
      w.array(4).integer(segment_kind).integer(segment->at_ns);
      w.text(segment->symbol).text(segment->source);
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
