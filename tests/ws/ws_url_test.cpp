/*
 * Checks parse_ws_url against a table of URLs with their expected parts and a second table of URLs
 * it must refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "ws/websocket.hpp"

namespace ladderscope::ws {
namespace {

TEST(WsUrl, SplitsSchemeHostPortAndTarget) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
  };
  // Without a port, ws gives 80 and wss 443. A missing path becomes "/", also in front of a query.
  // The user part, the fragment and the brackets of an IPv6 host are left out of the result.
  const Case cases[] = {
      {"ws://127.0.0.1:8080/api/ws/l2?api_key=k", false, "127.0.0.1", "8080",
       "/api/ws/l2?api_key=k"},
      {"wss://relay.example/l2", true, "relay.example", "443", "/l2"},
      {"ws://h", false, "h", "80", "/"},
      {"ws://h?x=1", false, "h", "80", "/?x=1"},
      {"ws://h/p#frag", false, "h", "80", "/p"},
      {"ws://user@[::1]:9/x", false, "::1", "9", "/x"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ws_url(c.url);
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(parsed->tls, c.tls) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->target, c.target) << c.url;
  }
}

TEST(WsUrl, RefusesWhatCannotBeConnectedTo) {
  // 65536 is one above the largest port, and the bracketed hosts fail for a missing bracket and
  // for text after it.
  for (const char* url :
       {"http://h/", "ws://:80/", "ws://h:65536/", "ws://h:8a/", "ws://[::1/", "ws://[::1]x/"}) {
    EXPECT_FALSE(parse_ws_url(url)) << url;
  }
}

}  // namespace
}  // namespace ladderscope::ws
