#pragma once

// Frames written out field by field, the way the protocol notes show them.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ladderscope::testing {

// The payload: each field followed by one NUL.
inline std::string payload(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (const auto field : fields) {
    out.append(field);
    out.push_back('\0');
  }
  return out;
}

// The 4-byte big-endian length followed by the payload.
inline std::string wire(std::initializer_list<std::string_view> fields) {
  const std::string body = payload(fields);
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
                  static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
  return out + body;
}

}  // namespace ladderscope::testing
