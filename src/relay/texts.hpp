// The JSON texts the relay sends beside its binary records: what each one asks of us.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "feed/records.hpp"

namespace ladderscope::relay_texts {

// A text frame on the L2 stream: a Ping wants a pong, a Status is only logged, and so is any
// other JSON; what is not JSON is dropped without a word.
enum class ControlText { NotJson, Ping, Status, Other };
ControlText classify_control_text(std::string_view text);

// A text on the band stream: a band record ({"type":"Luld","data":{...}}, a limit that is
// missing or not a number reads as 0), a Ping that wants a pong, or nothing to do.
struct BandPing {};
using BandText = std::variant<std::monostate, LuldUpdate, BandPing>;
BandText read_band_text(std::string_view text);

// What we send: one compact JSON object, its members in the order given, every value a
// string. Invalid UTF-8 in a value becomes U+FFFD rather than failing the request.
struct Member {
  const char* key;
  std::string_view value;
};
std::string request_text(std::initializer_list<Member> members);

}  // namespace ladderscope::relay_texts
