#pragma once

#include <string>
#include <string_view>

namespace ladderscope {

// Full Unicode upper-casing of UTF-8 text (so "ß" becomes "SS"); ill-formed bytes pass through.
std::string to_upper(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace ladderscope
