// A forward reader over MessagePack bytes, one object's header at a time, in place: texts stay
// in the payload and nothing is allocated. It refuses sizes the bytes cannot hold as it meets
// them, so a short payload declaring a huge container or text costs nothing.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace ladderscope {

// Malformed bytes, in the words other MessagePack decoders use: "insufficient bytes",
// "parse error", "array size overflow", "map size overflow", "depth size overflow".
class MsgpackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One object as its header describes it. Plain fields, no initialisers: a table of them is
// written only where a map has entries.
struct MsgpackItem {
  // Str and bin are one kind: both are bytes. Int is only ever negative; a signed encoding of a
  // value >= 0 reads as Uint.
  enum class Kind : std::uint8_t { Nil, Bool, Uint, Int, Float, Bytes, Ext, Array, Map };

  Kind kind;
  std::uint64_t value;  // Uint, Int (two's complement), Float (the double's bits), Bool (0 or 1),
                        // Bytes (length), Array (items), Map (entries)
  const char* data;     // Bytes: the body; Array and Map: the first byte of the contents

  std::string_view bytes() const { return {data, static_cast<std::size_t>(value)}; }
  std::int64_t as_int() const { return static_cast<std::int64_t>(value); }
  double as_float() const { return std::bit_cast<double>(value); }
  bool is_container() const { return kind == Kind::Array || kind == Kind::Map; }
  // Objects the contents hold: items of an array, keys and values of a map.
  std::uint64_t objects() const { return kind == Kind::Map ? value * 2 : value; }
};

class MsgpackReader {
 public:
  // `owed`: how many objects the bytes are expected to hold at their top level (one for a whole
  // payload; a container's objects() when reading on from its contents).
  MsgpackReader(const char* begin, const char* end, std::size_t max_depth, std::uint64_t owed = 1)
      : at_(reinterpret_cast<const unsigned char*>(begin)),
        end_(reinterpret_cast<const unsigned char*>(end)),
        max_depth_(max_depth),
        owed_(owed) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

  // The next object, at `depth` open containers. A str, bin or ext is read whole; a container
  // leaves the reader at its first item. Every container is checked against the bytes left:
  // each object it opens takes at least one byte, and so does every object still owed by the
  // containers around it, so many medium headers cannot add up to more than the payload either.
  MsgpackItem next(std::size_t depth) {
    if (at_ == end_) insufficient();
    --owed_;
    const unsigned b = *at_++;
    if (b <= 0x7f) return {Kind::Uint, b, nullptr};
    if (b >= 0xe0) return {Kind::Int, static_cast<std::uint64_t>(std::int64_t{b} - 0x100), nullptr};
    if (b >= 0xa0 && b <= 0xbf) return body(Kind::Bytes, b & 0x1f);
    if (b >= 0x90 && b <= 0x9f) return container(Kind::Array, b & 0x0f, depth);
    if (b >= 0x80 && b <= 0x8f) return container(Kind::Map, b & 0x0f, depth);
    switch (b) {
      case 0xc0:
        return {Kind::Nil, 0, nullptr};
      case 0xc2:
        return {Kind::Bool, 0, nullptr};
      case 0xc3:
        return {Kind::Bool, 1, nullptr};
      case 0xc4:
      case 0xd9:
        return body(Kind::Bytes, unsigned_of(1));
      case 0xc5:
      case 0xda:
        return body(Kind::Bytes, unsigned_of(2));
      case 0xc6:
      case 0xdb:
        return body(Kind::Bytes, unsigned_of(4));
      case 0xc7:
        return ext(unsigned_of(1));
      case 0xc8:
        return ext(unsigned_of(2));
      case 0xc9:
        return ext(unsigned_of(4));
      case 0xca: {
        const auto bits = static_cast<std::uint32_t>(unsigned_of(4));
        const double value = std::bit_cast<float>(bits);
        return {Kind::Float, std::bit_cast<std::uint64_t>(value), nullptr};
      }
      case 0xcb:
        return {Kind::Float, unsigned_of(8), nullptr};
      case 0xcc:
        return {Kind::Uint, unsigned_of(1), nullptr};
      case 0xcd:
        return {Kind::Uint, unsigned_of(2), nullptr};
      case 0xce:
        return {Kind::Uint, unsigned_of(4), nullptr};
      case 0xcf:
        return {Kind::Uint, unsigned_of(8), nullptr};
      case 0xd0:
        return integer(static_cast<std::int8_t>(unsigned_of(1)));
      case 0xd1:
        return integer(static_cast<std::int16_t>(unsigned_of(2)));
      case 0xd2:
        return integer(static_cast<std::int32_t>(unsigned_of(4)));
      case 0xd3:
        return integer(static_cast<std::int64_t>(unsigned_of(8)));
      case 0xd4:
        return ext(1);  // fixext: a type byte and 1, 2, 4, 8 or 16 bytes
      case 0xd5:
        return ext(2);
      case 0xd6:
        return ext(4);
      case 0xd7:
        return ext(8);
      case 0xd8:
        return ext(16);
      case 0xdc:
        return container(Kind::Array, unsigned_of(2), depth);
      case 0xdd:
        return container(Kind::Array, unsigned_of(4), depth);
      case 0xde:
        return container(Kind::Map, unsigned_of(2), depth);
      case 0xdf:
        return container(Kind::Map, unsigned_of(4), depth);
      default:
        throw MsgpackError("parse error");  // 0xc1, never used
    }
  }

  // Reads through a container's contents, checking them as next() does. Recursion is bounded
  // by the depth limit.
  void skip_contents(const MsgpackItem& container, std::size_t depth) {
    for (std::uint64_t n = container.objects(); n > 0; --n) {
      const MsgpackItem item = next(depth);
      if (item.is_container()) skip_contents(item, depth + 1);
    }
  }

 private:
  using Kind = MsgpackItem::Kind;

  [[noreturn]] static void insufficient() { throw MsgpackError("insufficient bytes"); }

  // A big-endian number of `width` bytes after the type byte.
  std::uint64_t unsigned_of(std::size_t width) {
    if (left() < width) insufficient();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | at_[i];
    at_ += width;
    return value;
  }

  static MsgpackItem integer(std::int64_t value) {
    return {value < 0 ? Kind::Int : Kind::Uint, static_cast<std::uint64_t>(value), nullptr};
  }

  MsgpackItem body(Kind kind, std::uint64_t length) {
    if (length > left()) insufficient();
    const auto* data = reinterpret_cast<const char*>(at_);
    at_ += length;
    return {kind, length, data};
  }

  MsgpackItem ext(std::uint64_t length) {
    if (left() < 1) insufficient();
    ++at_;  // the type
    return body(Kind::Ext, length);
  }

  MsgpackItem container(Kind kind, std::uint64_t size, std::size_t depth) {
    const MsgpackItem item{kind, size, reinterpret_cast<const char*>(at_)};
    const std::uint64_t opens = item.objects();
    if (opens > left() || owed_ + opens > left()) {
      throw MsgpackError(kind == Kind::Array ? "array size overflow" : "map size overflow");
    }
    if (opens > 0) {
      if (depth >= max_depth_) throw MsgpackError("depth size overflow");
      owed_ += opens;
    }
    return item;
  }

  const unsigned char* at_;
  const unsigned char* end_;
  std::size_t max_depth_;
  std::uint64_t owed_;  // objects still to come in the open containers
};

}  // namespace ladderscope
