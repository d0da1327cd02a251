/*
 * Splits a WebSocket URL into the pieces WebSocket::connect needs to resolve, connect and upgrade.
 * The scheme comes off first, then the authority is parted from path and query, so later searches
 * see only their own part. Nothing is percent-decoded.
 */
#include <string>

#include "ws/websocket.hpp"

namespace ladderscope::ws {

Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  if (url.starts_with("wss://")) {
    out.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return Error("unsupported URL scheme (expected ws:// or wss://)");
  }
  const auto path_start = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, path_start);
  std::string_view rest = path_start == std::string_view::npos ? "" : url.substr(path_start);
  // The last '@' counts: "a@b@host" leaves "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user information is not used
  }
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error("invalid IPv6 host in URL");
    out.host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid characters after the IPv6 host in URL");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    // Without a colon, npos makes substr take the whole authority.
    out.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return Error("empty host in URL");
  // "host:" has an empty port too and gets the scheme's default.
  if (!port.empty()) {
    unsigned value = 0;
    for (const char c : port) {
      // Checking after each digit keeps `value` from overflowing: at most 65535 enters the
      // multiplication, giving at most 655359.
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
        return Error("invalid port in URL");
      }
    }
    out.port = port;
  } else {
    out.port = out.tls ? "443" : "80";
  }
  // Sized first, then filled: g++ 12 at -O3 reports a false -Wrestrict for "/" + std::string
  // and for appending to a one-character string.
  const bool slash = rest.empty() || rest.front() != '/';
  // The fill character supplies the missing slash: "?a=1" becomes "/?a=1", and an empty rest
  // becomes "/".
  out.target.assign(rest.size() + (slash ? 1 : 0), '/');
  rest.copy(out.target.data() + (slash ? 1 : 0), rest.size());
  return out;
}

}  // namespace ladderscope::ws
