#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ladderscope::term::utf8 {

// U+FFFD, written for bytes that are not valid UTF-8 and for control characters, which
// must never reach the terminal from inside a cell.
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point that starts at `pos` and advances `pos` past it. Malformed input
// (bad lead byte, missing continuation, overlong form, surrogate, beyond U+10FFFF) yields
// kReplacement and consumes one byte, so decoding always makes progress.
char32_t next(std::string_view text, std::size_t& pos);

// Writes the UTF-8 form of `cp` (kReplacement when `cp` is not a scalar value) to `out`, which
// has room for 4 bytes; its length.
std::size_t write(char32_t cp, char* out);
// Appends the UTF-8 form of `cp`, as write() gives it.
void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);

// Columns `text` takes on screen: one per code point.
std::size_t width(std::string_view text);

}  // namespace ladderscope::term::utf8
