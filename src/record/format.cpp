/*
 * Turns records into length-prefixed MessagePack and back. When encoding, append_prefixed hands a
 * fresh ItemWriter to a packing function and adds the finished bytes to the caller's vector. When
 * decoding, framed checks the prefix and cuts out the body, then a Cursor walks over it; a Damaged
 * thrown on the way is caught in decode_header or decode_item and becomes an Error value. Items
 * carry no field names, so a pack_body and its case in read_item depend on the same order and
 * count of fields and have to change together.
 */
#include "record/format.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace ladderscope::record {
namespace {

// Stored as the first field of each item, so the numbers belong to the file format: inserting or
// reordering entries would make existing recordings decode as other records. A reader reports a
// number it doesn't know as damage, so a new kind also calls for a higher format_version, which
// older readers refuse at the header.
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

// Counted in the `consumed` of a decoded item, but not in the length the prefix itself stores.
constexpr std::size_t prefix_bytes = 4;

// Room for the numbers, booleans and container headers of any item, at most 10 of 9 bytes
// each; only its texts have no bound of their own.
constexpr std::size_t scalar_room = 96;

// `value`'s bytes from the most significant, as they are stored.
constexpr std::uint64_t big_endian(std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(value);
  return value;
}

// Writes one item's MessagePack, after a length prefix it fills in at the end, in the compact
// forms a MessagePack packer chooses, then appends it to the output at once. Recording encodes
// on the feed's thread: each field is a few stores into a buffer on the stack (a heap one only
// for an item with long texts), and the output grows once per item, by a copy.
class ItemWriter {
 public:
  explicit ItemWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // begin_, at_ and end_ normally point into this object's own local_, so a memberwise copy would
  // write into the buffer of the original.
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;

  // The prefix, and the item appended to the output.
  void finish() {
    // The length covers the body alone and is stored least significant byte first, unlike the
    // numbers inside the body: 300 bytes of body give 2c 01 00 00.
    const auto length = static_cast<std::uint32_t>(at_ - begin_ - prefix_bytes);
    for (std::size_t i = 0; i < prefix_bytes; ++i) {
      begin_[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    out_.insert(out_.end(), begin_, at_);
  }

  // The first tag holds a count below 16 in its low bits, the second announces a 16-bit count; an
  // array of 3 is the single byte 0x93.
  ItemWriter& array(std::uint32_t size) { return container(0x90, 0xdc, size); }
  ItemWriter& map(std::uint32_t size) { return container(0x80, 0xde, size); }

  // Picks the shortest form that holds the value: 100 is the byte 64, 200 is cc c8, 300 is cd 01
  // 2c. Zero is taken by the first branch, so the last one sees only values below -32.
  ItemWriter& integer(std::int64_t value) {
    if (value >= -32 && value <= 127) {
      put(static_cast<std::uint8_t>(value));  // positive or negative fixint
    } else if (value > 0) {
      const auto bits = static_cast<std::uint64_t>(value);
      if (bits <= 0xff) {
        tagged<1>(0xcc, bits);
      } else if (bits <= 0xffff) {
        tagged<2>(0xcd, bits);
      } else if (bits <= 0xffffffff) {
        tagged<4>(0xce, bits);
      } else {
        tagged<8>(0xcf, bits);
      }
    } else {
      // The cast keeps the two's complement bits and tagged stores just the low bytes, so -33
      // becomes d0 df and -200 becomes d1 ff 38.
      const auto bits = static_cast<std::uint64_t>(value);
      if (value >= INT8_MIN) {
        tagged<1>(0xd0, bits);
      } else if (value >= INT16_MIN) {
        tagged<2>(0xd1, bits);
      } else if (value >= INT32_MIN) {
        tagged<4>(0xd2, bits);
      } else {
        tagged<8>(0xd3, bits);
      }
    }
    return *this;
  }

  // A whole number as an integer (shorter, and the reader takes either); the int64 range
  // only, which the reader's integers cover.
  ItemWriter& number(double value) {
    constexpr double int64_end = 9223372036854775808.0;  // 2^63
    // The range is tested before the cast because casting a double outside int64 is undefined. NaN
    // fails the first comparison and is stored as a double. 2^63 is excluded since int64 ends one
    // below it. So 2.0 takes one byte, 2.5 takes nine, and -0.0 equals 0 and is stored as the
    // integer 0.
    if (value >= -int64_end && value < int64_end &&
        value == static_cast<double>(static_cast<std::int64_t>(value))) {
      return integer(static_cast<std::int64_t>(value));
    }
    tagged<8>(0xcb, std::bit_cast<std::uint64_t>(value));
    return *this;
  }

  ItemWriter& boolean(bool value) {
    put(value ? 0xc3 : 0xc2);
    return *this;
  }

  ItemWriter& text(std::string_view value) {
    const std::size_t size = value.size();
    // Makes room for the longest text header, the text, and scalar_room once more, so that the
    // numbers up to the next text need no check. With a nine-byte time, a company record has used
    // 4 + 1 + 1 + 9 = 15 of the 256 stack bytes before its first text; 241 are left, so a text of
    // 140 bytes (5 + 140 + 96) just stays on the stack.
    room(5 + size + scalar_room);
    if (size < 32) {
      put(static_cast<std::uint8_t>(0xa0 | size));
    } else if (size <= 0xff) {
      tagged<1>(0xd9, size);
    } else if (size <= 0xffff) {
      tagged<2>(0xda, size);
    } else {
      tagged<4>(0xdb, size);
    }
    std::memcpy(at_, value.data(), size);
    at_ += size;
    return *this;
  }

 private:
  // The 32-bit tag directly follows the 16-bit one for arrays (0xdc, 0xdd) and maps (0xde, 0xdf),
  // hence `wide + 1`; Cursor::container_header relies on the same step.
  ItemWriter& container(std::uint8_t fix, std::uint8_t wide, std::uint32_t size) {
    if (size < 16) {
      put(static_cast<std::uint8_t>(fix | size));
    } else if (size <= 0xffff) {
      tagged<2>(wide, size);
    } else {
      tagged<4>(static_cast<std::uint8_t>(wide + 1), size);
    }
    return *this;
  }

  // Moves to the heap buffer when the stack one has less than `bytes` left.
  void room(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) >= bytes) return;
    const auto used = static_cast<std::size_t>(at_ - begin_);
    // The first move has to carry over what was written on the stack, prefix space included; later
    // moves leave that to resize, which keeps the old contents.
    if (begin_ == local_.data()) heap_.assign(begin_, at_);
    heap_.resize(used + bytes);
    // resize may have moved the storage, so all three pointers are set again, at_ from the offset
    // saved before.
    begin_ = heap_.data();
    at_ = begin_ + used;
    end_ = begin_ + heap_.size();
  }
  // Neither put nor tagged checks for space. They count on the room the constructor or the last
  // text() left, so a record with more scalars between two texts than scalar_room holds needs a
  // larger constant.
  void put(std::uint8_t byte) { *at_++ = byte; }
  // A type byte, then `value` big-endian in `Width` bytes.
  template <std::size_t Width>
  void tagged(std::uint8_t tag, std::uint64_t value) {
    static_assert(Width >= 1 && Width <= 8);
    at_[0] = tag;
    // Shifts the wanted bytes to the top so that they come first in memory: 300 in two bytes is
    // 0x012c000000000000, of which the copy takes 01 2c. The assertion above keeps the shift
    // between 0 and 56, as a shift by 64 would be undefined.
    const std::uint64_t stored = big_endian(value << (64 - 8 * Width));
    std::memcpy(at_ + 1, &stored, Width);
    at_ += 1 + Width;
  }

  std::vector<std::uint8_t>& out_;
  std::array<std::uint8_t, 256> local_;  // left uninitialised: only what is written is read
  std::vector<std::uint8_t> heap_;
  // Members are initialised in the order of declaration, so begin_ has to stay ahead of at_ and
  // end_, which are computed from it.
  std::uint8_t* begin_ = local_.data();
  std::uint8_t* at_ = begin_ + prefix_bytes;  // the next byte to write
  std::uint8_t* end_ = begin_ + local_.size();
  // Scalars may come before the first text, or without one, when room() has not run yet; the
  // untouched stack buffer has to hold them and the prefix.
  static_assert(prefix_bytes + scalar_room <= std::tuple_size_v<decltype(local_)>);
};

// Nothing reaches `out` before finish, so an exception thrown while packing leaves the output
// without half an item.
template <class Pack>
void append_prefixed(std::vector<std::uint8_t>& out, Pack pack) {
  ItemWriter writer(out);
  pack(writer);
  writer.finish();
}

// Lets a read at any depth give up at once. It stays within this file; its message reaches the
// caller for items, while decode_header replaces it with its own.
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

  // Accepts each integer width, whether or not it was the shortest for the value. The tag itself
  // is the value for small numbers: 0x05 is 5, 0xe0 is -32 and 0xff is -1.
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
        // A larger value would turn negative in the cast below.
        if (value > static_cast<std::uint64_t>(INT64_MAX)) throw Damaged("integer out of range");
        return static_cast<std::int64_t>(value);
      }
      // The narrow cast restores the sign before the value widens to 64 bits: df is 223 unsigned
      // but -33 as int8.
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

  // Peeks at the tag because integer() must still find it there: ItemWriter::number stores a price
  // of 2.0 as the integer 2, so both forms are normal here.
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
    // Checked before the string is built, so a damaged length of up to 4 GiB is refused without
    // allocating for it.
    need(size);
    std::string out(reinterpret_cast<const char*>(bytes_.data() + at_), size);
    at_ += size;
    return out;
  }

  // Skips one value of any type the writer uses (a newer writer's extra header fields), nested
  // at most max_nesting deep: a deeper value is damage, not a reason to exhaust the stack.
  void skip(std::size_t depth = 0) {
    if (depth >= max_nesting) throw Damaged("values nested too deep");
    const std::uint8_t tag = peek();
    // The tag selects the reader that consumes the value, and that reader's own checks still
    // apply: an unsigned integer above INT64_MAX is damage even in a field that is being ignored.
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
      // The count needs no limit of its own: each element takes at least one byte, so an inflated
      // count ends in need() as soon as the body is used up.
      for (std::uint32_t n = array_header(); n > 0; --n) skip(depth + 1);
    } else if ((tag & 0xf0) == 0x80 || tag == 0xde || tag == 0xdf) {
      for (std::uint32_t n = map_header(); n > 0; --n) {
        skip(depth + 1);
        skip(depth + 1);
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
  // at_ never passes the end of bytes_, so this subtraction cannot wrap around. Each read goes
  // through here before it touches bytes or moves at_.
  void need(std::size_t size) const {
    if (bytes_.size() - at_ < size) throw Damaged("a value runs past its record");
  }
  // Hides the free function of the same name within Cursor. Builds the value bytewise, whatever
  // the machine's byte order: 01 2c gives 1 * 256 + 44 = 300.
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
  // Tested before asking for more bytes; otherwise the first four bytes of a foreign file could be
  // taken for a huge length and answered with NeedMore. Zero is impossible because even an empty
  // array takes one byte.
  if (length == 0 || length > max_item_bytes) return Error("a record of impossible length");
  // The first check guarantees at least prefix_bytes here, so the subtraction cannot wrap. For the
  // prefix 2c 01 00 00 the body is 300 bytes and `consumed` is 304.
  if (bytes.size() - prefix_bytes < length) return NeedMore{};
  return Decoded<std::span<const std::uint8_t>>{bytes.subspan(prefix_bytes, length),
                                                prefix_bytes + length};
}

// The count has to match exactly: unlike the header, whose unknown keys are skipped, an item with
// an additional field is refused.
void expect_fields(std::uint32_t actual, std::uint32_t expected) {
  if (actual != expected) throw Damaged("a record with the wrong number of fields");
}

// Kind and time lead each item, so they are read before the kind decides the rest. The reads then
// follow the order in which the fields were packed; swapping two texts or two numbers would go
// unnoticed.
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
      // Kept in 64 bits until the range is checked, as narrowing first could turn a far-off value
      // into a plausible row. Positions from -9999 to 9999 pass.
      const std::int64_t position = in.integer();
      depth.market_maker = in.text();
      const std::int64_t operation = in.integer();
      const std::int64_t side = in.integer();
      // Checked before the casts below, so that no Operation or Side is made from a number outside
      // the range accepted here.
      if (operation < 0 || operation > 3 || side < 0 || side > 1) throw Damaged("a bad depth row");
      if (position <= -max_book_position || position >= max_book_position) {
        throw Damaged("a depth row beyond any book's rows");
      }
      depth.position = static_cast<std::int32_t>(position);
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

// The array size of each pack_body counts the kind and the time as well as the record's own
// fields, here 2 + 6 = 8, and has to equal the number read_item expects for that kind.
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

// Both append_item and append_entry end here, which is what makes their bytes the same for the
// same record.
template <class Value>
void append_body(std::vector<std::uint8_t>& out, std::int64_t at_ns, const Value& value) {
  append_prefixed(out, [&](ItemWriter& w) { pack_body(w, at_ns, value); });
}

}  // namespace

void append_header(std::vector<std::uint8_t>& out, const Header& header) {
  append_prefixed(out, [&](ItemWriter& w) {
    // A map with named keys rather than an array, so that a reader can skip keys it doesn't know.
    // The 5 counts pairs and has to grow with each one added; otherwise the reader stops before
    // the last.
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
  // Compiled for each alternative of Record, so adding one without its pack_body is a compile
  // error.
  std::visit([&](const auto& record) { append_body(out, entry.at_ns, record); }, entry.record);
}

template <class Value>
void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns, const Value& value) {
  append_body(out, at_ns, value);
}

using Out = std::vector<std::uint8_t>;
// The header only declares the template, so other files link against these instantiations; a new
// alternative of Record needs its own line here.
template void append_entry(Out&, std::int64_t, const DepthUpdate&);
template void append_entry(Out&, std::int64_t, const TradeUpdate&);
template void append_entry(Out&, std::int64_t, const RtVolumeUpdate&);
template void append_entry(Out&, std::int64_t, const CompanyInfo&);
template void append_entry(Out&, std::int64_t, const DepthStatusRecord&);
template void append_entry(Out&, std::int64_t, const LuldUpdate&);
template void append_entry(Out&, std::int64_t, const ConnectionChange&);

// Checks only the prefix and that the whole body is there. A body that decode_item would refuse
// still yields its size, and an incomplete one yields NeedMore.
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
  // A new Header already names this format and version. Clearing both makes a file that lacks
  // either key fail the checks below instead of passing on the defaults.
  header.format.clear();
  header.version = 0;
  try {
    Cursor in(whole.value);
    // Keys may come in any order, and the last of a repeated key wins.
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
  // The format comes first, since another format's version number means nothing here. A newer
  // version gets its own message, while zero, a negative number or a missing version counts as
  // foreign.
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
    // The field count can be right while the prefix claims a longer body; the leftover bytes show
    // that length and content disagree.
    if (!in.at_end()) throw Damaged("trailing bytes in a record");
    return Decoded<Item>{std::move(item), whole.consumed};
  } catch (const Damaged& damage) {
    return Error(std::string("a damaged record: ") + damage.what());
  }
}

}  // namespace ladderscope::record
