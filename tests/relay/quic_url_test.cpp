// Relay URLs and the authentication exchange of the QUIC client.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "relay/quic_client.hpp"
#include "relay/quic_framing.hpp"

namespace ladderscope::quic_client {
namespace {

// Runs the lookup to its end on a loop of its own.
Result<QuicTarget> parse_quic_url(const char* url) {
  // The coroutine refers to the locals by reference. That holds because run() returns only when
  // the loop has no work left, so the lookup is over before they go out of scope.
  boost::asio::io_context io;
  std::optional<Result<QuicTarget>> target;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { target.emplace(co_await resolve_quic_url(url)); },
      boost::asio::detached);
  io.run();
  return std::move(*target);
}

// An address literal comes back as written, without the brackets of an IPv6 one, and also serves
// as the server name. A host name stays the server name after it is resolved.
TEST(ParseQuicUrl, TakesAddressesAsTheyStandAndResolvesHostNames) {
  struct Case {
    const char* url;
    const char* address;
    unsigned short port;
    const char* server_name;
  };
  const Case cases[] = {
      {"quic://127.0.0.1:4433", "127.0.0.1", 4433, "127.0.0.1"},
      {"quic://[::1]:4433", "::1", 4433, "::1"},
      {"quic://[2001:db8::5]:9", "2001:db8::5", 9, "2001:db8::5"},
      {"quic://localhost:+4433", nullptr, 4433, "localhost"},  // a leading + is a number too
      {"quic://127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const auto target = parse_quic_url(c.url);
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
    // rfind from position 0 can match only at the start, so the expected text is a prefix and the
    // error may say more after it.
    EXPECT_EQ(target.error().describe().rfind(c.error, 0), 0u)
        << c.url << " gave: " << target.error().describe();
  }
}

// A quote in the key has to be escaped, or it would end the JSON string early.
TEST(QuicAuth, LineCarriesTheKeyOrAnEmptyString) {
  EXPECT_EQ(auth_line(std::string("k\"1")), R"({"action":"auth","api_key":"k\"1"})");
  EXPECT_EQ(auth_line(std::nullopt), R"({"action":"auth","api_key":""})");
}

// The answer must parse as JSON, and a string equal to "ok" counts at any depth. An unquoted ok is
// not JSON, and "OK" differs in case.
TEST(QuicAuth, OnlyTheJsonStringOkAccepts) {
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

// The .invalid domain is reserved and never resolves, so success here shows that no lookup took
// place. The address is filled in only for a literal.
TEST(SplitQuicUrl, LooksNoNameUp) {
  const auto named = split_quic_url("quic://relay.invalid:+443");
  ASSERT_TRUE(named) << named.error().describe();
  EXPECT_EQ(named->host, "relay.invalid");
  EXPECT_EQ(named->port, 443);
  EXPECT_FALSE(named->address);

  const auto literal = split_quic_url("quic://[::1]:4433");
  ASSERT_TRUE(literal) << literal.error().describe();
  EXPECT_EQ(literal->host, "::1");
  ASSERT_TRUE(literal->address);
  EXPECT_EQ(literal->address->port(), 4433);
}

TEST(QuicStreamMessage, TakesThePrefixThenTheMessageInAnyPieces) {
  // The length is a big-endian 32-bit prefix. The explicit count of 4 is needed because a literal
  // beginning with a zero byte would otherwise give an empty string.
  const std::string stream = std::string("\0\0\0\x05", 4) + "hello" + "after";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    StreamMessageReader reader;
    auto state = StreamMessageReader::State::more;
    std::size_t at = 0;
    while (state == StreamMessageReader::State::more) {
      // wanted() caps each read, so even the largest piece stops after 4 prefix bytes and 5
      // message bytes, which is the 9 checked below.
      const std::size_t count = std::min(reader.wanted(), piece);
      state = reader.add(std::string_view(stream).substr(at, count));
      at += count;
    }
    EXPECT_EQ(state, StreamMessageReader::State::whole) << piece;
    EXPECT_EQ(reader.take_message(), "hello") << piece;
    EXPECT_EQ(at, 9u) << piece;  // the bytes after the message are left alone
  }
  // A declared length of zero completes the message with the prefix alone.
  StreamMessageReader empty;
  EXPECT_EQ(empty.add(std::string("\0\0\0\0", 4)), StreamMessageReader::State::whole);
  // 0x000F4241 is 1,000,001. The reader refuses it on the prefix alone, before any message byte
  // arrives, and still reports the length.
  StreamMessageReader huge;
  EXPECT_EQ(huge.add(std::string("\x00\x0F\x42\x41", 4)), StreamMessageReader::State::too_large);
  EXPECT_EQ(huge.declared_length(), 1'000'001u);
}

// In the third case the bad sequence starts at index 2, after "ab", because 0x28 cannot continue
// 0xC3. The last case has no line feed, so only the size limit can end it.
TEST(QuicAnswerLine, EndsAtTheLineFeedAndRefusesWhatIsNotText) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"status\":\"ok\"}\nrest", "{\"status\":\"ok\"}"},
      {"caf\xC3\xA9\n", "caf\xC3\xA9"},
      {"ab\xC3\x28\n", "error: invalid utf-8 sequence from index 2"},
      {std::string(4097, 'x'), "error: Response too large"},
  };
  for (const auto& [bytes, outcome] : cases) {
    AnswerLine line;
    std::optional<Result<std::string>> answer;
    // Feeding stops at the first result, so "rest" behind the line feed is never handed over.
    for (std::size_t i = 0; i < bytes.size() && !answer; ++i) answer = line.add(bytes[i]);
    ASSERT_TRUE(answer) << outcome;
    EXPECT_EQ(*answer ? **answer : "error: " + answer->error().describe(), outcome);
  }
}

}  // namespace
}  // namespace ladderscope::quic_client
