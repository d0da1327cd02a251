/*
 * Exercises `decode_envelope` and `follow_sequence` with MessagePack payloads assembled entry by
 * entry. Value writers such as `text`, `uint` and `f64` are collected in a `Map`, edited by `with`
 * and `without`, turned into bytes by `encode`, and then handed to the decoder. Most tests are
 * tables of named cases, run in a loop that compares either the decoded envelope or the error
 * text. Separate tests cover memory use, nesting, large payloads, truncation and mutated bytes.
 * The sequence tests at the end feed a `last_seq` held by the caller through successive calls, so
 * the order of those calls matters.
 */
#include "relay/envelope_decoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "allocation_meter.hpp"

namespace ladderscope {
namespace {

using ::testing::HasSubstr;

// ---------------------------------------------------------------------------------------------
// Payload building: a map is a list of (key, value writer), so a case can swap one value for any
// encoding the packer can produce, drop a key, or turn a key into bin.

using Packer = msgpack::packer<msgpack::sbuffer>;
using Value = std::function<void(Packer&)>;

// One key and value of a payload map. Entries sit in a vector instead of a keyed container, so
// their order is the order on the wire and the same key can appear twice; the duplicate-key and
// type-last cases need both.
struct Entry {
  std::string key;
  Value value;
  // Writes the key with a bin header instead of a str header, over the same bytes. It says nothing
  // about the value, whose encoding is chosen by its own writer.
  bool bin_key = false;
};
using Map = std::vector<Entry>;

// The lambda owns a copy of the string, so the writer can be stored in a `Map` and run long after
// the argument is gone. The bytes are not checked, which lets the invalid UTF-8 cases go through
// here.
Value text(std::string s) {
  return [s](Packer& p) {
    p.pack_str(static_cast<std::uint32_t>(s.size()));
    p.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
  };
}
Value bin(std::string s) {
  return [s](Packer& p) {
    p.pack_bin(static_cast<std::uint32_t>(s.size()));
    p.pack_bin_body(s.data(), static_cast<std::uint32_t>(s.size()));
  };
}
// `pack_uint64` picks the shortest encoding that holds the value: 5 becomes a one-byte fixint, 300
// a uint16. A case that needs a particular width has to call a `pack_fix_*` method instead.
Value uint(std::uint64_t v) {
  return [v](Packer& p) { p.pack_uint64(v); };
}
// Shortest encoding here as well, and a non-negative value is written in an unsigned form, so
// `sint(3)` and `uint(3)` give the same byte. Only negative values come out as signed encodings.
Value sint(std::int64_t v) {
  return [v](Packer& p) { p.pack_int64(v); };
}
// Always the float encodings: the packer's pack_double and pack_float write a whole number as an
// integer.
Value f64(double v) {
  // Copies the bit pattern and writes it most significant byte first, as MessagePack requires,
  // whatever the byte order of the host. For 10.25 the bits are 0x4024800000000000, so the output
  // is cb 40 24 80 followed by five zero bytes.
  return [v](Packer& p) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char out[9] = {'\xcb'};
    for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
    p.pack_v4raw_body(out, sizeof out);
  };
}
// Same scheme with four bytes: 10.5f has the bits 0x41280000 and is written as ca 41 28 00 00.
Value f32(float v) {
  return [v](Packer& p) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char out[5] = {'\xca'};
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<char>(bits >> (24 - 8 * i));
    p.pack_v4raw_body(out, sizeof out);
  };
}
Value nil() {
  return [](Packer& p) { p.pack_nil(); };
}
// Appends the bytes as they are, with no header. The caller is responsible for their forming
// exactly one value, unless the case wants a malformed payload, as with the reserved byte 0xc1.
Value raw(std::string bytes) {
  return [bytes](Packer& p) {
    p.pack_v4raw_body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  };
}

// The header counts entries, not distinct keys, so a map with a repeated key is still well-formed
// MessagePack and gets past the parser to the duplicate check. Each entry must write one key and
// one value, or the count no longer matches what follows.
void pack_map(Packer& p, const Map& map) {
  p.pack_map(static_cast<std::uint32_t>(map.size()));
  for (const auto& entry : map) {
    (entry.bin_key ? bin(entry.key) : text(entry.key))(p);
    entry.value(p);
  }
}
Value map(Map m) {
  return [m](Packer& p) { pack_map(p, m); };
}
// The header takes its count from the vector, so it agrees with the items written. Cases that need
// a header declaring more than is there call `pack_array` directly.
Value array(std::vector<Value> items) {
  return [items](Packer& p) {
    p.pack_array(static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) item(p);
  };
}

std::string encode(const Value& value) {
  msgpack::sbuffer buffer;
  Packer packer(buffer);
  value(packer);
  return std::string(buffer.data(), buffer.size());
}
std::string encode(const Map& m) {
  return encode(map(m));
}

// Replaces the value under `key`, or appends it.
Map with(Map m, const std::string& key, Value value) {
  // `m` is the function's own copy, so the caller's map stays as it was. The first entry with the
  // key keeps its place and its `bin_key` setting and gets just a new value. Building a duplicate
  // therefore takes a `push_back`, since this function would overwrite the existing entry.
  for (auto& entry : m) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return m;
    }
  }
  m.push_back({key, std::move(value)});
  return m;
}
// Removes every entry with the key, and returns the map unchanged if there is none, so a misspelt
// key would quietly leave the payload valid.
Map without(Map m, const std::string& key) {
  std::erase_if(m, [&](const Entry& e) { return e.key == key; });
  return m;
}

// A valid depth message that many cases change in one place. It encodes to 96 bytes; changing its
// fields alters that, and with it the cases that cut the bytes at a fixed offset.
Map depth_msg() {
  return {{"seq", uint(42)},     {"type", text("depth")}, {"symbol", text("ACME")},
          {"position", uint(3)}, {"operation", uint(1)},  {"side", text("bid")},
          {"price", f64(10.25)}, {"size", uint(300)},     {"exchange", text("ARCX")}};
}
// Puts `type` last, after the fields whose meaning depends on it, so decoding it shows that the
// decoder does not rely on the type coming early.
Map trade_msg() {
  return {{"symbol", text("ACME")}, {"time", text("14:30:05")}, {"price", f64(10.5)},
          {"size", uint(100)},      {"exchange", text("XNAS")}, {"seq", uint(7)},
          {"type", text("trade")}};
}
Map row(std::int64_t position, const std::string& side, double price, std::int64_t size,
        const std::string& exchange = "NSDQ") {
  return {{"position", sint(position)},
          {"side", text(side)},
          {"price", f64(price)},
          {"size", sint(size)},
          {"exchange", text(exchange)}};
}
Map luld_msg() {
  return {{"seq", uint(9)},        {"type", text("luld")},   {"symbol", text("ACME")},
          {"limit_up", f64(11.0)}, {"limit_down", f64(9.0)}, {"indicator", text("A")}};
}

// The encoded string is a temporary that is destroyed on return, so whatever the tests read from
// the result must not point into the payload.
Result<L2Envelope> decode(const Map& m) {
  return decode_envelope(encode(m));
}

// Returns a marker for a successful decode instead of calling `error()` on it. A payload that is
// wrongly accepted then shows up as a plain mismatch against the expected text.
std::string error_of(const Result<L2Envelope>& result) {
  return result ? std::string("<decoded>") : result.error().text();
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(DecodeEnvelope, DecodesEveryKindWithItsFields) {
  struct Case {
    const char* name;
    Map payload;
    L2Envelope expected;
  };
  // Besides one payload per message type, these cases fix the lenient spots: an absent `exchange`
  // reads as an empty text, an absent or nil `indicator` as no value, and an integer is accepted
  // where a double is stored. Floats are compared exactly, which works for the float32 `vwap`
  // because 10.5 has an exact form in both widths.
  const Case cases[] = {
      {"depth", depth_msg(), {42, l2::Depth{"ACME", 3, 1, "bid", 10.25, 300, "ARCX"}}},
      {"depth without exchange, integer price",
       with(without(depth_msg(), "exchange"), "price", uint(10)),
       {42, l2::Depth{"ACME", 3, 1, "bid", 10.0, 300, ""}}},
      {"trade, type last", trade_msg(), {7, l2::Trade{"ACME", "14:30:05", 10.5, 100, "XNAS"}}},
      {"rt_volume",
       {{"seq", uint(1)},
        {"type", text("rt_volume")},
        {"symbol", text("ACME")},
        {"total_volume", uint(1234567)},
        {"vwap", f32(10.5f)}},
       {1, l2::RtVolume{"ACME", 1234567.0, 10.5}}},
      {"contract_info",
       {{"seq", uint(2)},
        {"type", text("contract_info")},
        {"symbol", text("ACME")},
        {"long_name", text("Acme Corp")},
        {"industry", text("Tools")},
        {"category", text("")}},
       {2, l2::ContractInfo{"ACME", "Acme Corp", "Tools", ""}}},
      {"snapshot",
       {{"seq", uint(3)},
        {"type", text("snapshot")},
        {"symbol", text("ACME")},
        {"bids", array({map(row(0, "bid", 10.0, 100)),
                        map(without(row(1, "bid", 9.99, 200), "exchange"))})},
        {"asks", array({map(row(0, "ask", 10.01, 300, "ARCX"))})}},
       {3, l2::Snapshot{"ACME",
                        {{0, "bid", 10.0, 100, "NSDQ"}, {1, "bid", 9.99, 200, ""}},
                        {{0, "ask", 10.01, 300, "ARCX"}}}}},
      {"empty snapshot",
       {{"seq", uint(3)},
        {"type", text("snapshot")},
        {"symbol", text("ACME")},
        {"bids", array({})},
        {"asks", array({})}},
       {3, l2::Snapshot{"ACME", {}, {}}}},
      {"depth_status",
       {{"seq", uint(4)},
        {"type", text("depth_status")},
        {"symbol", text("ACME")},
        {"message", text("no depth permission")}},
       {4, l2::DepthStatus{"ACME", "no depth permission"}}},
      {"luld", luld_msg(), {9, l2::Luld{"ACME", 11.0, 9.0, "A"}}},
      {"luld without indicator",
       without(luld_msg(), "indicator"),
       {9, l2::Luld{"ACME", 11.0, 9.0, {}}}},
      {"luld with nil indicator",
       with(luld_msg(), "indicator", nil()),
       {9, l2::Luld{"ACME", 11.0, 9.0, {}}}},
      {"unknown keys of any shape are ignored, in rows too",
       {{"seq", uint(3)},
        {"type", text("snapshot")},
        {"symbol", text("ACME")},
        {"ts", raw("\xd6\xff\x01\x02\x03\x04")},  // a timestamp ext value
        {"meta", map({{"nested", array({nil(), f64(1.0)})}})},
        {"bids", array({map(with(row(5, "bid", 1.0, 1), "venue_id", uint(77)))})},
        {"asks", array({})}},
       {3, l2::Snapshot{"ACME", {{5, "bid", 1.0, 1, "NSDQ"}}, {}}}},
      {"bin keys and bin texts",
       {{"seq", uint(5), true},
        {"type", bin("trade"), true},
        {"symbol", bin("ACME")},
        {"time", bin("09:30:00")},
        {"price", f64(1.5), true},
        {"size", uint(1)}},
       {5, l2::Trade{"ACME", "09:30:00", 1.5, 1, ""}}},
      {"UTF-8 texts",
       with(trade_msg(), "exchange", bin("B\xc3\xb6rse \xe2\x82\xac \xf0\x9f\x93\x88")),
       {7, l2::Trade{"ACME", "14:30:05", 10.5, 100, "B\xc3\xb6rse \xe2\x82\xac \xf0\x9f\x93\x88"}}},
  };
  for (const auto& c : cases) {
    const auto result = decode(c.payload);
    // Must be an ASSERT, since the next line dereferences the result. The error text is evaluated
    // just when the check fails, so `error()` is not called on a decoded envelope.
    ASSERT_TRUE(result) << c.name << ": " << result.error().text();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

// Every integer encoding holding an in-range value reads the same; the boundaries of each field
// width are inside.
TEST(DecodeEnvelope, AcceptsEveryIntegerEncodingWithinRange) {
  struct Case {
    const char* name;
    Value value;
    std::int64_t expected;
  };
  // The `pack_fix_*` methods keep the named width even where a shorter form would do, such as 8 in
  // a full uint64. Small numbers in wide encodings show that the range check looks at the value
  // and not at the encoding.
  const Case cases[] = {
      {"positive fixint 0", uint(0), 0},
      {"positive fixint", uint(5), 5},
      {"uint8 form of 0", [](Packer& p) { p.pack_fix_uint8(0); }, 0},
      {"uint8", [](Packer& p) { p.pack_fix_uint8(200); }, 200},
      {"uint16", [](Packer& p) { p.pack_fix_uint16(7); }, 7},
      {"uint32", [](Packer& p) { p.pack_fix_uint32(70000); }, 70000},
      {"uint64", [](Packer& p) { p.pack_fix_uint64(8); }, 8},
      {"int8 non-negative", [](Packer& p) { p.pack_fix_int8(9); }, 9},
      {"int16 non-negative", [](Packer& p) { p.pack_fix_int16(10); }, 10},
      {"int32 non-negative", [](Packer& p) { p.pack_fix_int32(11); }, 11},
      {"int64 non-negative", [](Packer& p) { p.pack_fix_int64(12); }, 12},
      {"negative fixint", sint(-1), -1},
      {"int64 at int32 min",
       [](Packer& p) { p.pack_fix_int64(std::numeric_limits<std::int32_t>::min()); },
       std::numeric_limits<std::int32_t>::min()},
      {"uint32 at int32 max",
       [](Packer& p) { p.pack_fix_uint32(std::numeric_limits<std::int32_t>::max()); },
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : cases) {
    const auto result = decode(with(depth_msg(), "position", c.value));
    ASSERT_TRUE(result) << c.name << ": " << result.error().text();
    EXPECT_EQ(std::get<l2::Depth>(result->message).position, c.expected) << c.name;

    // `seq` is unsigned, so the negative cases are tried on `position` alone; a negative `seq` is
    // an error, checked among the invalid envelopes.
    if (c.expected >= 0) {
      const auto seq = decode(with(depth_msg(), "seq", c.value));
      ASSERT_TRUE(seq) << c.name << ": " << seq.error().text();
      EXPECT_EQ(seq->seq, static_cast<std::uint64_t>(c.expected)) << c.name;
    }
  }

  // Both fields at their upper ends: `seq` takes the whole uint64 range, while `size` stops at the
  // int64 maximum, here arriving in an unsigned encoding. One more, 2^63, is the "size above
  // int64" case of the next test.
  const auto widest = decode(with(with(depth_msg(), "seq", uint(UINT64_MAX)), "size",
                                  uint(std::numeric_limits<std::int64_t>::max())));
  ASSERT_TRUE(widest) << widest.error().text();
  EXPECT_EQ(widest->seq, UINT64_MAX);
  EXPECT_EQ(std::get<l2::Depth>(widest->message).size, std::numeric_limits<std::int64_t>::max());
}

TEST(DecodeEnvelope, RejectsInvalidEnvelopesWithATextNamingTheFault) {
  const std::string depth = encode(depth_msg());
  Map dup_seq = depth_msg();
  // Appended with `push_back` because `with` would replace the first `seq`. The second value
  // differs from the first, and the payload is refused for the key alone.
  dup_seq.push_back({"seq", uint(43)});
  Map dup_type_bin = depth_msg();
  dup_type_bin.push_back({"type", text("depth"), true});
  Map many_keys_dup = depth_msg();  // past the pairwise check
  // With the nine original entries and the repeated key the map reaches 30 entries. The duplicate
  // is an unknown key, so uniqueness is demanded even of keys whose values are ignored.
  for (int i = 0; i < 20; ++i) many_keys_dup.push_back({"extra" + std::to_string(i), nil()});
  many_keys_dup.push_back({"extra7", uint(1)});

  // Decodes as it stands; each case swaps in one faulty `bids` or `asks`, so the reported fault
  // can have no other source.
  const Map snapshot = {{"seq", uint(3)},
                        {"type", text("snapshot")},
                        {"symbol", text("ACME")},
                        {"bids", array({map(row(0, "bid", 1, 1))})},
                        {"asks", array({})}};
  Map dup_in_row = row(0, "ask", 1, 1);
  dup_in_row.push_back({"side", text("bid")});

  struct Case {
    const char* name;
    std::string payload;
    std::string error;
  };
  // The numeric cases sit just outside a limit where it matters: -2147483649 is one below the
  // int32 minimum and 2^63 one above the int64 maximum. The UTF-8 cases cover a stray byte, an
  // encoded surrogate, an overlong slash and a three-byte sequence missing its last byte. Faults
  // inside a row carry the row's place, counted from zero, so the second bid is `bids[1]`.
  const Case cases[] = {
      {"unknown type", encode(with(depth_msg(), "type", text("quote"))),
       "unknown message type \"quote\""},
      {"float size", encode(with(depth_msg(), "size", f64(100.0))), "\"size\" is not an integer"},
      {"float32 operation", encode(with(depth_msg(), "operation", f32(1.0f))),
       "\"operation\" is not an integer"},
      {"position above int32", encode(with(depth_msg(), "position", uint(3000000000))),
       "\"position\" out of range"},
      {"position below int32", encode(with(depth_msg(), "position", sint(-2147483649LL))),
       "\"position\" out of range"},
      {"size above int64", encode(with(depth_msg(), "size", uint(std::uint64_t{1} << 63))),
       "\"size\" out of range"},
      {"array at top level", encode(array({uint(1), text("depth")})), "envelope is not a map"},
      {"scalar at top level", encode(uint(1)), "envelope is not a map"},
      {"message nested under a key",
       encode(Map{{"seq", uint(1)}, {"depth", map(without(depth_msg(), "seq"))}}),
       "missing field \"type\""},
      {"luld without limit_down", encode(without(luld_msg(), "limit_down")),
       "missing field \"limit_down\""},
      {"indicator not a text", encode(with(luld_msg(), "indicator", uint(1))),
       "\"indicator\" is not a text"},
      {"missing seq", encode(without(depth_msg(), "seq")), "missing field \"seq\""},
      {"missing symbol", encode(without(trade_msg(), "symbol")), "missing field \"symbol\""},
      {"duplicate seq", encode(dup_seq), "duplicate key \"seq\""},
      {"str and bin key are one key", encode(dup_type_bin), "duplicate key \"type\""},
      {"duplicate among many keys", encode(many_keys_dup), "duplicate key \"extra7\""},
      {"negative seq", encode(with(depth_msg(), "seq", sint(-1))), "\"seq\" is negative"},
      {"float seq", encode(with(depth_msg(), "seq", f64(1.0))), "\"seq\" is not an integer"},
      {"nil seq", encode(with(depth_msg(), "seq", nil())), "\"seq\" is not an integer"},
      {"text seq", encode(with(depth_msg(), "seq", text("1"))), "\"seq\" is not an integer"},
      {"type not a text", encode(with(depth_msg(), "type", uint(0))), "\"type\" is not a text"},
      {"symbol not a text", encode(with(depth_msg(), "symbol", uint(1))),
       "\"symbol\" is not a text"},
      {"nil price", encode(with(depth_msg(), "price", nil())), "\"price\" is not a number"},
      {"text price", encode(with(depth_msg(), "price", text("10.0"))), "\"price\" is not a number"},
      {"bin text with invalid UTF-8", encode(with(depth_msg(), "side", bin("b\xffid"))),
       "\"side\" is not valid UTF-8"},
      {"str with a surrogate", encode(with(depth_msg(), "exchange", text("\xed\xa0\x80"))),
       "\"exchange\" is not valid UTF-8"},
      {"overlong UTF-8", encode(with(depth_msg(), "symbol", text("\xc0\xaf"))),
       "\"symbol\" is not valid UTF-8"},
      {"cut UTF-8 sequence", encode(with(depth_msg(), "symbol", text("AB\xe2\x82"))),
       "\"symbol\" is not valid UTF-8"},
      {"integer key", encode([](Packer& p) {
         // Written by hand because an `Entry` key is always str or bin. The map holds the single
         // pair 1: 2.
         p.pack_map(1);
         p.pack_uint64(1);
         p.pack_uint64(2);
       }),
       "map key is not a text"},
      {"snapshot row without price",
       encode(with(snapshot, "bids",
                   array({map(row(0, "bid", 1, 1)), map(without(row(1, "bid", 1, 1), "price"))}))),
       "bids[1]: missing field \"price\""},
      {"duplicate key in a row", encode(with(snapshot, "asks", array({map(dup_in_row)}))),
       "asks[0]: duplicate key \"side\""},
      {"row not a map", encode(with(snapshot, "asks", array({uint(1)}))), "asks[0] is not a map"},
      {"bids not an array", encode(with(snapshot, "bids", map({}))), "\"bids\" is not an array"},
      {"trailing byte", depth + '\xc0', "1 trailing bytes after the envelope"},
      {"two envelopes", depth + depth, "trailing bytes after the envelope"},
      {"empty payload", "", "insufficient bytes"},
      {"reserved byte", "\xc1", "parse error"},
  };
  for (const auto& c : cases) {
    // Matches a fragment, so text around it may change without breaking the case. The tests below
    // that use `EXPECT_EQ` pin the whole message.
    EXPECT_THAT(error_of(decode_envelope(c.payload)), HasSubstr(c.error)) << c.name;
  }
}

// A few bytes that declare a huge container, text or nesting are refused before anything of the
// declared size is allocated: without the limits the first case asks for 128 GiB. The memory a
// refusal takes is bounded by the bytes it was given, not by what they declare.
TEST(DecodeEnvelope, RefusesHostileHeadersWithoutAllocatingWhatTheyDeclare) {
  // A map header for one entry and the key `seq`, five bytes in all. Whatever is appended becomes
  // the value, so a hostile header is met inside the envelope and not at its first byte.
  const std::string seq_key = "\x81\xa3seq";
  struct Case {
    const char* name;
    std::string payload;
    const char* error;
  };
  // The explicit lengths on the string literals keep embedded zero bytes, which would otherwise
  // end the string early. A container is refused when it declares more items than the remaining
  // bytes could hold, as each item takes at least one byte: the map header de 01 00 promises 256
  // entries with two bytes left.
  const Case cases[] = {
      {"map32 of 4G entries", std::string("\xdf\xff\xff\xff\xff", 5), "map size overflow"},
      {"map32 of 100M entries", std::string("\xdf\x05\xf5\xe1\x00", 5), "map size overflow"},
      {"array32 of 4G items", std::string("\xdd\xff\xff\xff\xff", 5), "array size overflow"},
      {"array32 of 4G items as a value", seq_key + std::string("\xdd\xff\xff\xff\xff", 5),
       "array size overflow"},
      {"str32 of 4 GB", seq_key + std::string("\xdb\xff\xff\xff\xff", 5), "insufficient bytes"},
      {"bin32 of 4 GB", seq_key + std::string("\xc6\xff\xff\xff\xff", 5), "insufficient bytes"},
      {"array of more items than bytes left", encode([](Packer& p) { p.pack_array(16385); }),
       "array size overflow"},
      {"map of more entries than bytes left", seq_key + std::string("\xde\x01\x00", 3) + "ab",
       "map size overflow"},
      {"many medium arrays owing more than the payload",
       [] {
         // No single header here is out of line: each declares 15 items and at least 20 bytes
         // follow it. Taken together the nine open arrays owe 8 * 14 + 15 = 127 items against
         // those 20 bytes, so the expected error depends on adding up what all open containers
         // still owe.
         std::string s = "\x81\xa3seq\x9f";  // 15 items, each an array of 15, ...
         for (int i = 0; i < 8; ++i) s += '\x9f';
         return s + std::string(20, '\x00');
       }(),
       "array size overflow"},
      {"str one byte longer than the payload",
       encode(with(depth_msg(), "symbol", text("ACME"))).substr(0, 30), "insufficient bytes"},
      {"deeply nested arrays", std::string(100000, '\x91'), "depth size overflow"},
      {"deeply nested maps",
       [&seq_key] {
         std::string s;
         // Each repetition is the value of the map before it, giving 1000 nested maps. The
         // innermost has no value, yet the expected error is the depth one, because the limit is
         // hit long before the end of the bytes.
         for (int i = 0; i < 1000; ++i) s += seq_key;
         return s;
       }(),
       "depth size overflow"},
  };
  for (const auto& c : cases) {
    // An optional lets the result be built inside the measured block and still be read after it.
    std::optional<Result<L2Envelope>> result;
    std::size_t total = 0;
    std::size_t largest = 0;
    {
      // The block holds the decode and little else. Both figures are read before it closes, so the
      // strings built by the checks below are not part of them.
      testing::AllocationMeter meter;
      result.emplace(decode_envelope(c.payload));
      total = meter.total_bytes();
      largest = meter.largest();
    }
    EXPECT_EQ(error_of(*result), c.error) << c.name;
    // The error text and the walk's bookkeeping: a few hundred bytes.
    EXPECT_LE(total, c.payload.size() + 4096) << c.name << ": " << largest << " at most at once";
  }
}

// One walk checks the whole payload before any field is read: malformed bytes anywhere win over
// trailing bytes, and those over a wrong field or key, whichever comes first in the payload.
TEST(DecodeEnvelope, ReportsMalformedBytesBeforeTrailingBytesBeforeFieldFaults) {
  // Well-formed MessagePack with a field fault, so any other error reported for a payload built on
  // it comes from the bytes added afterwards.
  const std::string float_size = encode(with(depth_msg(), "size", f64(100.0)));
  struct Case {
    const char* name;
    std::string payload;
    std::string error;
  };
  // Each payload carries two faults, or one fault in an envelope that is already the wrong shape,
  // and the expected text names the one that wins. In the first, the integer key 1 comes before a
  // text that declares three bytes and has two, and the cut is still what is reported. Literals
  // such as "\xa5" "ab" are split because a hex escape would otherwise swallow the letters after
  // it.
  const Case cases[] = {
      {"integer key, then a text cut short", std::string("\x82\x01\x02\xa3se", 6),
       "insufficient bytes"},
      {"wrong field, then a reserved byte",
       encode(with(with(depth_msg(), "size", f64(100.0)), "zz", raw("\xc1"))), "parse error"},
      {"wrong field, then a trailing byte", float_size + '\x01',
       "1 trailing bytes after the envelope"},
      {"array at top level, cut short",
       std::string("\x92\x01\xa5"
                   "ab",
                   5),
       "insufficient bytes"},
      {"array at top level, then a trailing byte", encode(array({uint(1)})) + '\x01',
       "1 trailing bytes after the envelope"},
      {"header cut short", std::string("\x81\xa3seq\xdd\x00", 7), "insufficient bytes"},
      {"ext32 of 4 GB", std::string("\x81\xa3seq\xc9\xff\xff\xff\xff\x01", 11),
       "insufficient bytes"},
      {"fixext cut short",
       std::string("\x81\xa3seq\xd8\x01"
                   "abc",
                   10),
       "insufficient bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(decode_envelope(c.payload)), c.error) << c.name;
  }
}

// Ignored values may nest up to the limit, counting the envelope; one level more is refused.
TEST(DecodeEnvelope, NestingIsBoundedAtTheLimitExactly) {
  // Wraps a number in `levels` arrays under an ignored key. The envelope map adds one, so the
  // payload is `levels + 1` deep; that is why `max_nesting - 1` is accepted and `max_nesting`
  // refused.
  const auto nested = [](std::size_t levels) {
    Value deep = uint(1);
    for (std::size_t i = 0; i < levels; ++i) deep = array({deep});
    return encode(with(depth_msg(), "meta", deep));
  };
  const auto at_limit = decode_envelope(nested(l2::max_nesting - 1));
  EXPECT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ(error_of(decode_envelope(nested(l2::max_nesting))), "depth size overflow");
  // Empty containers open nothing, so they do not count.
  const auto empty_inside = decode_envelope(encode(with(depth_msg(), "meta", [](Packer& p) {
    // One-item arrays fill the depth up to the limit together with the envelope, and the empty map
    // is one container beyond it. It decodes because an empty container has no items to descend
    // into.
    for (std::size_t i = 0; i < l2::max_nesting - 1; ++i) p.pack_array(1);
    p.pack_map(0);
  })));
  EXPECT_TRUE(empty_inside) << empty_inside.error().text();
}

// Sizes are bounded by the payload, not by guesses: whatever a relay may add within the
// transport's message limit (QUIC streams carry up to 1,000,000 bytes) decodes.
TEST(DecodeEnvelope, DecodesLargeEnvelopesThatFitTheirPayload) {
  // The base message takes 96 bytes, the key `note` 5 and the text header 5, so the payload comes
  // to 999,106 bytes.
  Map long_text = with(depth_msg(), "note", text(std::string(999'000, 'x')));
  const std::string payload = encode(long_text);
  ASSERT_LE(payload.size(), 1'000'000u);
  // Keeps the test honest if the text is ever shortened: a small payload would pass the upper
  // bound and prove nothing about large ones.
  ASSERT_GT(payload.size(), 990'000u);
  const auto decoded = decode_envelope(payload);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(std::get<l2::Depth>(decoded->message).price, 10.25);

  // Together with the nine known fields this makes 209 distinct keys, all but nine of them
  // ignored.
  Map many_keys = depth_msg();
  for (int i = 0; i < 200; ++i) many_keys.push_back({"extra" + std::to_string(i), uint(i)});
  const auto wide = decode_envelope(encode(many_keys));
  ASSERT_TRUE(wide) << wide.error().text();
  EXPECT_EQ(std::get<l2::Depth>(wide->message).size, 300);

  // Twenty arrays and the envelope make 21 levels, so this fails if `max_nesting` is set below 21.
  Map nested = depth_msg();
  Value deep = uint(1);
  for (int i = 0; i < 20; ++i) deep = array({deep});
  nested.push_back({"meta", deep});
  EXPECT_TRUE(decode_envelope(encode(nested)));
}

// The limits leave room for the deepest real book.
TEST(DecodeEnvelope, DecodesAFullSizeSnapshot) {
  std::vector<Value> bids;
  std::vector<Value> asks;
  for (int i = 0; i < 5000; ++i) {
    // Bids fall from 100.00 and asks rise from 100.01 by one cent per row, and the sizes run from
    // 100 to 5099, so rows can be told apart.
    bids.push_back(map(row(i, "bid", 100.0 - i * 0.01, 100 + i)));
    asks.push_back(map(row(i, "ask", 100.01 + i * 0.01, 100 + i)));
  }
  const auto result = decode({{"seq", uint(1)},
                              {"type", text("snapshot")},
                              {"symbol", text("ACME")},
                              {"bids", array(bids)},
                              {"asks", array(asks)}});
  ASSERT_TRUE(result) << result.error().text();
  const auto& snapshot = std::get<l2::Snapshot>(result->message);
  ASSERT_EQ(snapshot.bids.size(), 5000u);
  // The expected price repeats the expression used to build the row, so both sides round alike and
  // can be compared exactly. Finding position 4999 at the back also shows that the rows keep their
  // order.
  EXPECT_EQ(snapshot.asks.back(), (SnapshotEntry{4999, "ask", 100.01 + 4999 * 0.01, 5099, "NSDQ"}));
}

// A payload that mixes encodings, bin keys and a nested array, to cut short anywhere.
std::string rich_snapshot() {
  return encode(Map{{"type", text("snapshot")},
                    {"seq", [](Packer& p) { p.pack_fix_uint64(77); }},
                    {"symbol", bin("ACME"), true},
                    {"bids", array({map(row(0, "bid", 10.0, 100)),
                                    map(with(row(1, "bid", 9.5, 5), "price", f32(9.5f)))})},
                    {"asks", array({map(with(row(0, "ask", 10.5, 1), "size",
                                             [](Packer& p) { p.pack_fix_int32(1); }))})}});
}

TEST(DecodeEnvelope, EveryTruncationIsAnError) {
  for (const std::string& payload : {rich_snapshot(), encode(depth_msg()), encode(luld_msg())}) {
    // Without this check a payload broken from the start would pass the loop below, as its every
    // prefix would fail too.
    ASSERT_TRUE(decode_envelope(payload)) << "the uncut payload must decode";
    // Runs from the empty payload to one byte short of the full one. No prefix can be complete,
    // since the outer map still owes part of an item until the last byte.
    for (std::size_t length = 0; length < payload.size(); ++length) {
      EXPECT_FALSE(decode_envelope(std::string_view(payload).substr(0, length)))
          << "cut at " << length;
    }
  }
}

TEST(DecodeEnvelope, RandomAndMutatedBytesNeverCrash) {
  // The fixed seed yields the same payloads on each run, so the index in a failure message
  // identifies one payload. Adding or removing a draw changes those that come after it.
  std::mt19937 random(20240611);
  auto byte = [&] { return static_cast<char>(random() & 0xff); };

  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 63, so the empty payload can occur, and the header line below has to
    // check for it before touching the first byte.
    std::string payload(random() % 64, '\0');
    for (char& c : payload) c = byte();
    // Often start with a small map header so the walk gets past the first byte.
    if (!payload.empty() && i % 2 == 0) payload[0] = static_cast<char>(0x80 | (random() % 16));
    // Expecting a refusal is reasonable because a valid envelope needs several exact key names,
    // which random bytes will hardly produce; with the seed fixed, the outcome does not vary
    // between runs.
    EXPECT_FALSE(decode_envelope(payload)) << "random payload " << i;
  }

  // A refusal names its fault in one of the decoder's own texts (a row's with its place in
  // front); anything else, such as an allocation failure, is a fault of the decoder.
  const std::regex known_fault(
      R"((?:(?:bids|asks)\[\d+\]: )?(?:insufficient bytes|parse error|(?:array|map|depth) size )"
      R"(overflow|\d+ trailing bytes after the envelope|envelope is not a map|map key is not a )"
      R"(text|duplicate key "[\s\S]*"|missing field "[\s\S]*"|"[\s\S]*" (?:is not a text|is )"
      R"(not valid UTF-8|out of range|is not an integer|is not a number|is not an array|is )"
      R"(negative)|unknown message type "[\s\S]*"|(?:bids|asks)\[\d+\] is not a map))");
  const std::string seeds[] = {rich_snapshot(), encode(depth_msg()), encode(trade_msg())};
  int decoded = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string payload = seeds[i % 3];
    // One to three bytes are overwritten. The same position can be drawn twice, or a byte replaced
    // by its own value, so a mutated payload may equal its seed.
    for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
      payload[random() % payload.size()] = byte();
    }
    const auto result = decode_envelope(payload);
    if (result) {
      ++decoded;
    } else {
      // `regex_match` needs the pattern to cover the entire text, so an unexpected prefix or
      // suffix fails too. The quoted parts use [\s\S] because a mutated key or type may contain
      // line breaks, which a dot does not match.
      EXPECT_TRUE(std::regex_match(result.error().text(), known_fault))
          << "mutated payload " << i << ": " << result.error().text();
    }
  }
  // The flips reach both ends: some payloads still decode, most are refused.
  EXPECT_GT(decoded, 0);
  // Half of the 3000 mutated payloads. A change inside a text or number can leave a valid
  // envelope, so some successes are expected, but a count this high would mean that damage goes
  // unnoticed.
  EXPECT_LT(decoded, 1500);
}

// ---------------------------------------------------------------------------------------------
// Sequence tracking

TEST(SequenceGap, CountsEachForwardSkipAndFollowsEverySeq) {
  struct Case {
    std::vector<std::uint64_t> seqs;
    std::vector<std::string> gaps;  // "missed last got"
  };
  // A gap is the count of numbers skipped: 1001 to 1005 misses 1002, 1003 and 1004. Repeats and
  // steps back report nothing but still move the baseline, so 7, 3, 6 yields a gap of 2 measured
  // from 3. A last value of 0 means there is no baseline yet, so the jump from 0 to 50 is not a
  // gap. Going from the uint64 maximum to 1 is a step back, not a wrap.
  const Case cases[] = {
      {{1000, 1001, 1005}, {"3 1001 1005"}},
      {{7, 7}, {}},
      {{7, 3}, {}},
      {{7, 3, 6}, {"2 3 6"}},
      {{0, 50}, {}},
      {{10, 0, 50}, {}},
      {{10, 12, 13, 20}, {"1 10 12", "6 13 20"}},
      {{1, UINT64_MAX}, {"18446744073709551613 1 18446744073709551615"}},
      {{UINT64_MAX, 1}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> gaps;
    std::uint64_t last_seq = 0;
    for (const auto seq : c.seqs) {
      // Copied first because `follow_sequence` overwrites `last_seq`, and the expected text needs
      // the value from before the call.
      const std::uint64_t last = last_seq;
      if (const std::uint64_t missed = follow_sequence(seq, last_seq)) {
        gaps.push_back(std::to_string(missed) + " " + std::to_string(last) + " " +
                       std::to_string(seq));
      }
      // Holds for steps back and repeats as well, not just when a gap is found.
      EXPECT_EQ(last_seq, seq);
    }
    EXPECT_EQ(gaps, c.gaps) << ::testing::PrintToString(c.seqs);
  }
}

// A payload that fails to decode never reaches the tracker, so the next good one counts it.
TEST(SequenceGap, ADroppedPayloadIsCountedByTheNextGap) {
  std::uint64_t last_seq = 0;
  std::vector<std::uint64_t> missed;
  for (const Map& m : {with(depth_msg(), "seq", uint(1001)),
                       with(with(depth_msg(), "seq", uint(1002)), "type", text("quote")),
                       with(depth_msg(), "seq", uint(1003))}) {
    // The message with `seq` 1002 has an unknown type and is skipped, leaving `last_seq` at 1001.
    // The next call then reports 1003 - 1001 - 1 = 1. The first call gives 0 because nothing came
    // before it, which is why the expected list is 0, 1 with no entry for the dropped payload.
    if (auto envelope = decode(m)) missed.push_back(follow_sequence(envelope->seq, last_seq));
  }
  EXPECT_EQ(missed, (std::vector<std::uint64_t>{0, 1}));
}

}  // namespace
}  // namespace ladderscope
