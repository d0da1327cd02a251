#pragma once

#include <optional>
#include <string>

namespace ladderscope {

// The URL with the relay API key appended as the query parameter "api_key" (unencoded), or
// unchanged without a key. An empty key still adds the parameter.
std::string with_api_key(std::string url, const std::optional<std::string>& api_key);

}  // namespace ladderscope
