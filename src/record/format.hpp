// The recording file's content, before compression: a header, then items, each a 4-byte
// little-endian length followed by one MessagePack array. Pure encoding and decoding; the
// compressed file around it is in recording_file and the threads in recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"
#include "feed/records.hpp"

namespace ladderscope::record {

inline constexpr const char* format_name = "ladderscope-recording";
// Version 2 added the depth operation 3, the book emptied; a version 1 file reads the same.
inline constexpr std::int64_t format_version = 2;
// A length above this is no record of ours: the file is damaged or foreign.
inline constexpr std::uint32_t max_item_bytes = 1 << 20;
// Values nested deeper than this (only a newer writer's unknown header fields nest at all) are
// damage; the relay's decoder has the same limit.
inline constexpr std::size_t max_nesting = 32;
// Depth rows name their position on a side; a broker numbers its rows from 0 up to the rows
// asked for, a relay passes those on. A position this far out is no book's row, and a book of
// millions of rows would slow every frame to a crawl.
inline constexpr std::int64_t max_book_position = 10'000;

struct Header {
  std::string format = format_name;
  std::int64_t version = format_version;
  std::string program;               // the recording program's version text
  std::string source;                // "ws", "quic" or "direct" at the start of the recording
  std::int64_t started_unix_ns = 0;  // wall clock when the recording began

  bool operator==(const Header&) const = default;
};

// A depth status text, kept apart from the other texts of the variant below.
struct DepthStatusRecord {
  DepthStatus text;
  bool operator==(const DepthStatusRecord&) const = default;
};

// The source's link went up or down.
struct ConnectionChange {
  bool up = false;
  bool operator==(const ConnectionChange&) const = default;
};

using Record = std::variant<DepthUpdate, TradeUpdate, RtVolumeUpdate, CompanyInfo,
                            DepthStatusRecord, LuldUpdate, ConnectionChange>;

// `at_ns`: steady-clock nanoseconds since the recording began.
struct Entry {
  std::int64_t at_ns = 0;
  Record record;
  bool operator==(const Entry&) const = default;
};

// A session began: the entries after it, up to the next segment, are its records.
struct SegmentStart {
  std::int64_t at_ns = 0;
  std::string symbol;
  std::string source;
  bool operator==(const SegmentStart&) const = default;
};

using Item = std::variant<SegmentStart, Entry>;

// Appends the length-prefixed encoding to `out`.
void append_header(std::vector<std::uint8_t>& out, const Header& header);
void append_item(std::vector<std::uint8_t>& out, const Item& item);
// The same bytes as append_item of an Entry holding `value`, straight from the record without
// a copy of it; for each alternative of Record.
template <class Value>
void append_entry(std::vector<std::uint8_t>& out, std::int64_t at_ns, const Value& value);

// What the front of a byte range holds.
struct NeedMore {};  // an incomplete item: more bytes, or a truncated file
template <class T>
struct Decoded {
  T value;
  std::size_t consumed;
};
template <class T>
using DecodeResult = std::variant<Decoded<T>, NeedMore, Error>;

// The header, refusing another format or a newer version with a clear error.
DecodeResult<Header> decode_header(std::span<const std::uint8_t> bytes);
DecodeResult<Item> decode_item(std::span<const std::uint8_t> bytes);

// Only the length of the item at the front (prefix included), to skip it undecoded.
DecodeResult<std::size_t> item_size(std::span<const std::uint8_t> bytes);

}  // namespace ladderscope::record
