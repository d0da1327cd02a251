#pragma once

#include <string>
#include <string_view>

namespace ladderscope {

// Full Unicode upper-casing of UTF-8 text (so "ß" becomes "SS"); ill-formed bytes pass through.
std::string to_upper(std::string_view text);

}  // namespace ladderscope
