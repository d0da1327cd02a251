// Relay URLs and the authentication exchange of the QUIC client.
#include <gtest/gtest.h>

#include "relay/quic_client.hpp"

namespace ladderscope::quic_client {
namespace {

// Literal addresses must come back unchanged, with the brackets of IPv6 removed from both the
// address and the server name.
TEST(ParseQuicUrl, TakesAddressesAsTheyStandAndResolvesHostNames) {
  struct Case {
    const char* url;
    const char* address;
    unsigned short port;
    const char* server_name;
  };
  // A null address marks a host name whose resolved address is not fixed.
  const Case cases[] = {
      {"quic://127.0.0.1:4433", "127.0.0.1", 4433, "127.0.0.1"},
      {"quic://[::1]:4433", "::1", 4433, "::1"},
      {"quic://[2001:db8::5]:9", "2001:db8::5", 9, "2001:db8::5"},
      {"quic://localhost:+4433", nullptr, 4433, "localhost"},  // a leading + is a number too
      {"quic://127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const auto target = parse_quic_url(c.url);
    // ASSERT leaves the test here, because the lines below dereference the target.
    ASSERT_TRUE(target) << c.url << ": " << target.error().describe();
    if (c.address) {
      EXPECT_EQ(target->address.address().to_string(), c.address) << c.url;
    } else {
      EXPECT_TRUE(target->address.address().is_loopback()) << c.url;
    }
    EXPECT_EQ(target->address.port(), c.port) << c.url;
    EXPECT_EQ(target->server_name, c.server_name) << c.url;
  }
}

TEST(ParseQuicUrl, NamesWhatIsWrong) {
  struct Case {
    const char* url;
    const char* error;
  };
  // The scheme is matched case-sensitively, and the port is whatever follows the last colon: a
  // path stays in it as "4433/l2", and "[::1]" without a port yields "1]". 99999 is over the 65535
  // that a port can hold.
  const Case cases[] = {
      {"https://relay.example:4433", "QUIC URL must start with quic://"},
      {"QUIC://127.0.0.1:4433", "QUIC URL must start with quic://"},
      {"quic://relay.example", "QUIC URL must include port: relay.example"},
      {"quic://relay.example:99999",
       "Invalid port '99999': number too large to fit in target type"},
      {"quic://127.0.0.1:4433/l2", "Invalid port '4433/l2': invalid digit found in string"},
      {"quic://localhost:", "Invalid port '': cannot parse integer from empty string"},
      {"quic://[::1]", "Invalid port '1]': invalid digit found in string"},
  };
  for (const auto& c : cases) {
    const auto target = parse_quic_url(c.url);
    ASSERT_FALSE(target) << c.url;
    // rfind from position 0 matches only at the start, so the description may continue after the
    // expected text.
    EXPECT_EQ(target.error().describe().rfind(c.error, 0), 0u)
        << c.url << " gave: " << target.error().describe();
  }
}

TEST(QuicAuth, LineCarriesTheKeyOrAnEmptyString) {
  // The quote inside the key must be escaped, or it would end the JSON string early. A missing key
  // still sends the field, with an empty value.
  EXPECT_EQ(auth_line(std::string("k\"1")), R"({"action":"auth","api_key":"k\"1"})");
  EXPECT_EQ(auth_line(std::nullopt), R"({"action":"auth","api_key":""})");
}

TEST(QuicAuth, OnlyTheJsonStringOkAccepts) {
  // The quotes and the lower case both matter, while the key name and the nesting depth do not:
  // "ok" is accepted bare or two objects deep.
  const std::pair<const char*, bool> cases[] = {
      {R"({"status":"ok"})", true},
      {R"("ok")", true},
      {R"({"result":{"auth":"ok"},"n":1})", true},
      {R"({"status":"OK"})", false},
      {R"({"status":ok})", false},
      {"ok", false},
      {"", false},
  };
  for (const auto& [answer, accepted] : cases) EXPECT_EQ(auth_accepted(answer), accepted) << answer;
}

}  // namespace
}  // namespace ladderscope::quic_client
