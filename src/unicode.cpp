/*
 * Upper-cases UTF-8 text through ICU and checks UTF-8 by hand. The two functions share no state;
 * to_upper falls back to a copy of its input when ICU fails, while is_valid_utf8 answers false at
 * the first bad sequence.
 */
#include "unicode.hpp"

#include <unicode/ucasemap.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace ladderscope {

std::string to_upper(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  const auto length = static_cast<int32_t>(text.size());
  // Upper-casing can lengthen text, so the buffer starts roomy: the two bytes of "ß" get 2 * 3 + 4
  // = 10. Should that be too little, ICU reports the size it needs and the second attempt uses it.
  std::string out(text.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls return at once when handed a failed status, so the overflow of the first attempt
    // has to be cleared.
    status = U_ZERO_ERROR;
    const int32_t needed = ucasemap_utf8ToUpper(
        map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(needed));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(needed));
    return out;
  }
  return std::string(text);
}

bool is_valid_utf8(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = at + text.size();
  while (at != end) {
    // Eight ASCII bytes at a time: most of what the relay sends is ASCII.
    if (end - at >= 8) {
      std::uint64_t word;
      // memcpy reads the word without requiring alignment. The mask tests the top bit of each
      // byte, so byte order does not matter.
      std::memcpy(&word, at, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    if (*at < 0x80) {
      ++at;
      continue;
    }
    std::ptrdiff_t length;
    std::uint32_t code;
    if ((*at & 0xE0) == 0xC0) {
      length = 2, code = *at & 0x1Fu;
    } else if ((*at & 0xF0) == 0xE0) {
      length = 3, code = *at & 0x0Fu;
    } else if ((*at & 0xF8) == 0xF0) {
      length = 4, code = *at & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off at the end is invalid, not pending, so callers must pass whole text.
    if (end - at < length) return false;
    for (std::ptrdiff_t i = 1; i < length; ++i) {
      if ((at[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (at[i] & 0x3Fu);
    }
    // Indexed by sequence length, the smallest code that needs it. E2 82 AC gives 0x20AC, at least
    // 0x800, and passes; C0 80 gives 0, below 0x80, and fails.
    constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;  // overlong form, beyond Unicode, or a surrogate
    }
    at += length;
  }
  return true;
}

}  // namespace ladderscope
