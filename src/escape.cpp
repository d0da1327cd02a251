/*
 * Rewrites control characters in text as visible escapes. A first scan returns clean text as a
 * plain copy; otherwise a second pass rebuilds it byte by byte. Both passes use the same two byte
 * tests, so a new kind of control must be known to both.
 */
#include "escape.hpp"

namespace ladderscope {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool is_c0_or_del(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f;
}

// C1 controls U+0080..U+009F in UTF-8: C2 80 .. C2 9F.
bool is_c1_at(std::string_view text, std::size_t at) {
  // A C2 at the very end of the text has no second byte and does not count as a control.
  return static_cast<unsigned char>(text[at]) == 0xc2 && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9f;
}

}  // namespace

bool has_controls(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_c0_or_del(static_cast<unsigned char>(text[at])) || is_c1_at(text, at)) return true;
  }
  return false;
}

std::string escape_controls(std::string_view text) {
  if (!has_controls(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (is_c1_at(text, at)) {
      const auto code = static_cast<unsigned char>(text[++at]);
      out += "\\u00";
      out += hex_digits[code >> 4];
      out += hex_digits[code & 0xf];
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (is_c0_or_del(byte)) {
      out += "\\x";
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0xf];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace ladderscope
