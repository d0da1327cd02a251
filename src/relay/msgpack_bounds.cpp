#include "relay/msgpack_bounds.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ladderscope {
namespace {

// What one header says: how many bytes follow it before the next object, and how many objects
// it opens (items of an array, keys and values of a map).
struct Header {
  std::size_t size = 0;     // of the header itself
  std::uint64_t body = 0;   // bytes of a str, bin or ext after the header
  std::uint64_t opens = 0;  // objects the container holds
  enum class Kind { Scalar, Text, Array, Map, Unknown } kind = Kind::Scalar;
};

std::uint64_t big_endian(const unsigned char* at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

// The header at `at`; Unknown for a reserved byte or a header cut short.
Header read_header(const unsigned char* at, std::size_t left) {
  const unsigned char b = at[0];
  const auto sized = [&](std::size_t width, Header::Kind kind, std::uint64_t multiplier = 1) {
    if (left < 1 + width) return Header{0, 0, 0, Header::Kind::Unknown};
    const std::uint64_t n = big_endian(at + 1, width);
    if (kind == Header::Kind::Text) return Header{1 + width, n, 0, kind};
    return Header{1 + width, 0, n * multiplier, kind};
  };
  if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) return {1};
  if ((b & 0xf0) == 0x80) return {1, 0, std::uint64_t{b & 0x0fu} * 2, Header::Kind::Map};
  if ((b & 0xf0) == 0x90) return {1, 0, std::uint64_t{b & 0x0fu}, Header::Kind::Array};
  if ((b & 0xe0) == 0xa0) return {1, std::uint64_t{b & 0x1fu}, 0, Header::Kind::Text};
  switch (b) {
    case 0xcc: case 0xd0: return {2};
    case 0xcd: case 0xd1: return {3};
    case 0xca: case 0xce: case 0xd2: return {5};
    case 0xcb: case 0xcf: case 0xd3: return {9};
    case 0xd4: return {3};   // fixext 1: type and one byte
    case 0xd5: return {4};
    case 0xd6: return {6};
    case 0xd7: return {10};
    case 0xd8: return {18};
    case 0xc4: case 0xd9: return sized(1, Header::Kind::Text);
    case 0xc5: case 0xda: return sized(2, Header::Kind::Text);
    case 0xc6: case 0xdb: return sized(4, Header::Kind::Text);
    case 0xc7: { auto h = sized(1, Header::Kind::Text); h.size += 1; return h; }  // ext: + type
    case 0xc8: { auto h = sized(2, Header::Kind::Text); h.size += 1; return h; }
    case 0xc9: { auto h = sized(4, Header::Kind::Text); h.size += 1; return h; }
    case 0xdc: return sized(2, Header::Kind::Array);
    case 0xdd: return sized(4, Header::Kind::Array);
    case 0xde: return sized(2, Header::Kind::Map, 2);
    case 0xdf: return sized(4, Header::Kind::Map, 2);
    default: return {0, 0, 0, Header::Kind::Unknown};  // 0xc1, never used
  }
}

}  // namespace

std::optional<std::string_view> oversized_header(std::string_view text, std::size_t max_depth) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t total = text.size();
  std::size_t at = 0;
  std::uint64_t owed = 1;            // objects still to come, the one being read included
  std::array<std::uint64_t, max_supported_depth> left_in;  // per open container, innermost last
  std::size_t depth = 0;
  max_depth = std::min(max_depth, max_supported_depth);
  while (owed > 0) {
    if (at >= total) return std::nullopt;  // cut short: the decoder says so
    const Header header = read_header(bytes + at, total - at);
    if (header.kind == Header::Kind::Unknown || header.size > total - at) return std::nullopt;
    at += header.size;
    --owed;
    const std::size_t left = total - at;
    if (header.kind == Header::Kind::Text) {
      if (header.body > left) return "insufficient bytes";
      at += static_cast<std::size_t>(header.body);
    } else if (header.kind == Header::Kind::Array || header.kind == Header::Kind::Map) {
      if (header.opens > left || owed + header.opens > left) {
        return header.kind == Header::Kind::Array ? "array size overflow" : "map size overflow";
      }
      if (header.opens > 0) {
        if (depth >= max_depth) return "depth size overflow";
        left_in[depth++] = header.opens;
        owed += header.opens;
        continue;
      }
    }
    // One object complete: it fills a place in its container, which may complete in turn.
    while (depth > 0 && --left_in[depth - 1] == 0) --depth;
  }
  return std::nullopt;
}

}  // namespace ladderscope
