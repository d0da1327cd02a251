/*
 * Builds the key's query parameter, choosing the separator by whether a query already exists.
 */
#include "relay/api_key.hpp"

namespace ladderscope {

std::string with_api_key(std::string url, const std::optional<std::string>& api_key) {
  if (!api_key) return url;
  url += url.find('?') == std::string::npos ? "?api_key=" : "&api_key=";
  url += *api_key;
  return url;
}

}  // namespace ladderscope
