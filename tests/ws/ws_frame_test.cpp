/*
 * Checks the WebSocket frame code at three levels: headers parsed from raw bytes, frames written
 * and read back, and whole streams joined into messages by FrameReader. The reader tests build a
 * stream with server_frame, run it through read_stream and compare the list of strings it returns.
 * Header parsing has a two-level result: a failed outer value is a protocol error, while an empty
 * inner one means more bytes are needed. Strings serve as byte buffers throughout.
 */
#include "ws/frame.hpp"
#include "ws/frame_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ladderscope::ws {
namespace {

// Takes ints so the tables can write values such as 0x82 without casting each one. The length
// comes from the list, so zero bytes are kept, where a plain C string would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

struct HeaderCase {
  const char* name;
  std::string bytes;
  bool fin;
  Opcode opcode;
  std::uint64_t payload_size;
  // Also the offset at which the payload starts, and the bound of the prefix loop below.
  std::size_t header_size;
};

TEST(FrameHeader, ReadsEveryLengthForm) {
  const HeaderCase cases[] = {
      {"short binary", bytes({0x82, 0x05}), true, Opcode::binary, 5, 2},
      {"empty text", bytes({0x81, 0x00}), true, Opcode::text, 0, 2},
      {"first fragment", bytes({0x01, 0x7D}), false, Opcode::text, 125, 2},
      {"last continuation", bytes({0x80, 0x01}), true, Opcode::continuation, 1, 2},
      {"16-bit length", bytes({0x82, 0x7E, 0x00, 0x7E}), true, Opcode::binary, 126, 4},
      {"16-bit maximum", bytes({0x82, 0x7E, 0xFF, 0xFF}), true, Opcode::binary, 65535, 4},
      {"64-bit length", bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}), true, Opcode::binary, 65536,
       10},
      {"ping", bytes({0x89, 0x03}), true, Opcode::ping, 3, 2},
      {"close", bytes({0x88, 0x02}), true, Opcode::close, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seven payload bytes follow each header whatever length it declares. The 65536 case therefore
    // shows that a header parses before its payload has come, and that the bytes after it are not
    // counted into header_size.
    const auto header = parse_frame_header(c.bytes + "payload");
    ASSERT_TRUE(header) << header.error().text();
    // The line before rules out a protocol error and this one an incomplete header. Both must hold
    // before the double dereferences below.
    ASSERT_TRUE(*header);
    EXPECT_EQ((*header)->fin, c.fin);
    EXPECT_EQ((*header)->opcode, c.opcode);
    EXPECT_EQ((*header)->payload_size, c.payload_size);
    EXPECT_EQ((*header)->header_size, c.header_size);
    // Every shorter prefix of the header asks for more bytes.
    for (std::size_t cut = 0; cut < c.header_size; ++cut) {
      // A cut of 0 counts too: an empty buffer is incomplete, not an error. With 82 7E 00 the
      // length marker is there but only one of its two length bytes, so the answer is still empty.
      const auto partial = parse_frame_header(c.bytes.substr(0, cut));
      ASSERT_TRUE(partial);
      EXPECT_FALSE(*partial) << cut;
    }
  }
}

TEST(FrameHeader, RefusesWhatAServerMustNotSend) {
  // Each row breaks one rule. 0x09 is a ping without the fin bit and 89 7E a ping longer than 125
  // bytes, neither of which a control frame may be. 00 7D is 125, which fits the two-byte header,
  // and FF FF in the 64-bit form fits the 16-bit one. The 0x80 after 82 7F sets the top bit of the
  // 64-bit length, which must be clear.
  const std::pair<std::string, const char*> cases[] = {
      {bytes({0xC2, 0x00}), "reserved bits set in a frame"},
      {bytes({0x83, 0x00}), "reserved opcode in a frame"},
      {bytes({0x8B, 0x00}), "reserved opcode in a frame"},
      {bytes({0x82, 0x81, 1, 2, 3, 4, 0}), "masked frame from the server"},
      {bytes({0x09, 0x00}), "malformed control frame"},
      {bytes({0x89, 0x7E, 0x00, 0x7E}), "malformed control frame"},
      {bytes({0x82, 0x7E, 0x00, 0x7D}), "frame length not in its shortest form"},
      {bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}), "frame length not in its shortest form"},
      {bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}), "frame length out of range"},
  };
  for (const auto& [frame, text] : cases) {
    const auto header = parse_frame_header(frame);
    ASSERT_FALSE(header) << text;
    EXPECT_EQ(header.error().text(), text);
  }
}

TEST(Frames, ReadBackToThePayloadFromEitherEnd) {
  // The four bytes differ, so a mask applied from the wrong offset shows up, and none is zero, so
  // masking changes every payload byte.
  const Mask mask{0x11, 0x22, 0x33, 0x44};
  // The sizes sit on both sides of each change of length form, 125 to 126 and 65535 to 65536. Five
  // is no multiple of four, so there the mask ends partway through its cycle.
  for (const std::size_t size : {0u, 5u, 125u, 126u, 65535u, 65536u}) {
    SCOPED_TRACE(size);
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 26);

    std::string from_client;
    append_client_frame(from_client, Opcode::text, payload, mask);
    const auto client = parse_frame_header(from_client, FrameSender::client);
    ASSERT_TRUE(client && *client);
    EXPECT_TRUE((*client)->fin);
    EXPECT_EQ((*client)->opcode, Opcode::text);
    ASSERT_EQ((*client)->mask, mask);
    // Must hold before the substr below, which throws if the offset lies past the end. It also
    // shows that nothing follows the payload.
    ASSERT_EQ(from_client.size(), (*client)->header_size + size);
    std::string unmasked = from_client.substr((*client)->header_size);
    // An empty payload equals its masked form, so the difference can only be asked of the other
    // sizes.
    if (size > 0) {
      EXPECT_NE(unmasked, payload);
    }
    apply_mask(unmasked.data(), unmasked.size(), mask);
    EXPECT_EQ(unmasked, payload);
    // The same bytes are valid or not depending on the sender named: a client must mask and a
    // server must not. Calls without a second argument parse as from the server.
    EXPECT_FALSE(parse_frame_header(from_client, FrameSender::server));

    std::string from_server;
    append_server_frame(from_server, Opcode::binary, payload);
    const auto server = parse_frame_header(from_server);
    ASSERT_TRUE(server && *server);
    EXPECT_FALSE((*server)->mask);
    EXPECT_EQ(from_server.substr((*server)->header_size), payload);
    const auto refused = parse_frame_header(from_server, FrameSender::client);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "unmasked frame from the client");
  }
  // A client frame's header is whole only with its mask.
  std::string frame;
  append_client_frame(frame, Opcode::ping, "x", mask);
  // The whole header takes six bytes, two for opcode and length and four for the mask, so five
  // bytes stop one short of it.
  const auto partial = parse_frame_header(frame.substr(0, 5), FrameSender::client);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(*partial);
}

TEST(CloseCode, AcceptsOnlyCodesThatMayBeSent) {
  for (const int code : {1000, 1001, 1002, 1003, 1007, 1011, 1014, 3000, 4999}) {
    EXPECT_TRUE(is_valid_close_code(static_cast<std::uint16_t>(code))) << code;
  }
  // Besides both outer edges, this covers gaps inside the range: 1005, 1006 and 1015 are only for
  // local reporting and must not appear in a frame, and 2999 lies just below the first code open
  // to applications.
  for (const int code : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000}) {
    EXPECT_FALSE(is_valid_close_code(static_cast<std::uint16_t>(code))) << code;
  }
}

// append_server_frame writes finished frames, so a fragment is made by clearing the top bit of the
// first byte: a text frame's 0x81 becomes 0x01. The opcode bits stay as they were.
std::string server_frame(Opcode opcode, std::string_view payload, bool fin = true) {
  std::string out;
  append_server_frame(out, opcode, payload);
  if (!fin) out[0] = static_cast<char>(out[0] & 0x7F);
  return out;
}

// What a reader makes of `stream` fed `piece` bytes at a time, taking what it can after each
// piece the way the client does: "text:..", "binary:..", "ping:..", "close:CODE", "failed:..".
std::vector<std::string> read_stream(std::string_view stream, std::size_t piece) {
  std::vector<std::string> seen;
  FrameReader reader(16);
  // The piece size must be above zero or the loop never advances. substr shortens the last piece
  // to what is left.
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(stream.substr(at, piece));
    for (;;) {
      auto buffered = reader.next_buffered();
      // next is called only when next_buffered has nothing to give. The step's data is copied into
      // `seen` before the reader is called again.
      const ReadStep step = buffered ? std::move(*buffered) : reader.next();
      switch (step.kind) {
        // This break leaves only the switch and reaches the one after it, which ends the inner
        // loop so that more bytes are fed. The cases that continue ask the reader again first, as
        // one piece can hold several frames.
        case ReadStep::Kind::more:
          break;
        case ReadStep::Kind::text:
          seen.push_back("text:" + std::string(step.data));
          continue;
        case ReadStep::Kind::binary:
          seen.push_back("binary:" + std::string(step.data));
          continue;
        case ReadStep::Kind::ping:
          seen.push_back("ping:" + std::string(step.data));
          continue;
        case ReadStep::Kind::close:
          // A close frame without a code gives a bare "close:". Close and failure both return at
          // once, so whatever follows them in the stream is never read.
          seen.push_back("close:" + (step.close_code ? std::to_string(*step.close_code) : ""));
          return seen;
        case ReadStep::Kind::failed:
          seen.push_back("failed:" + step.error);
          return seen;
      }
      break;
    }
  }
  return seen;
}

TEST(FrameReader, GivesTheSameMessagesHoweverTheBytesArrive) {
  const std::string big(300, 'b');
  const std::string stream = server_frame(Opcode::text, "one") + server_frame(Opcode::binary, big) +
                             server_frame(Opcode::text, "fr", false) +
                             server_frame(Opcode::ping, "p") + server_frame(Opcode::pong, "") +
                             server_frame(Opcode::continuation, "ag", false) +
                             server_frame(Opcode::continuation, "ment") +
                             server_frame(Opcode::close, bytes({0x03, 0xE8}) + "bye") +
                             server_frame(Opcode::text, "after the close");
  // The ping comes before "fragment" because it arrives between the pieces of that message, and
  // the pong leaves no entry. The close bytes 03 E8 are 1000, and the text after the close must
  // not show up.
  const std::vector<std::string> expected = {"text:one", "binary:" + big, "ping:p", "text:fragment",
                                             "close:1000"};
  // Pieces of one and two bytes split even the headers, such as the four-byte one of the 300-byte
  // message, while the last size delivers all frames at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
    EXPECT_EQ(read_stream(stream, piece), expected) << piece;
  }
}

// Whatever a server may send within the message limit arrives whole, in one frame or in
// fragments; one byte more is refused.
TEST(FrameReader, TakesMessagesUpToTheLimitAndNoMore) {
  const std::string largest(max_message_bytes, 'm');
  // The two halves add up to the limit only when the limit is even, which the length check below
  // relies on for the fragmented stream.
  const std::string half = largest.substr(0, max_message_bytes / 2);
  const std::string whole = server_frame(Opcode::binary, largest);
  const std::string fragments =
      server_frame(Opcode::binary, half, false) + server_frame(Opcode::continuation, half);
  for (const std::string* stream : {&whole, &fragments}) {
    const auto seen = read_stream(*stream, 1 << 20);
    ASSERT_EQ(seen.size(), 1u);
    // The label is counted because read_stream puts it before the payload.
    EXPECT_EQ(seen[0].size(), std::string_view("binary:").size() + max_message_bytes);
  }
  // Neither fragment is over the limit by itself, so the refusal has to come from the running
  // total of the message.
  const std::string over =
      server_frame(Opcode::binary, half, false) + server_frame(Opcode::continuation, half + "x");
  EXPECT_EQ(read_stream(over, 1 << 20), std::vector<std::string>{"failed:message too big"});
}

TEST(FrameReader, EndsOnWhatBreaksTheProtocol) {
  // C3 opens a two-byte UTF-8 sequence that 28 cannot continue. A close payload of one byte is too
  // short for a code, and 03 ED is 1005, which may not be sent. The oversized header declares
  // 0x01000001 bytes, one more than 16 MiB. An empty close is valid and has no code.
  const std::pair<std::string, std::string> cases[] = {
      {server_frame(Opcode::continuation, "x"), "failed:a continuation frame outside a message"},
      {server_frame(Opcode::text, "a", false) + server_frame(Opcode::binary, "b"),
       "failed:a new message began inside a fragmented one"},
      {server_frame(Opcode::text, "\xC3\x28"), "failed:text message is not valid UTF-8"},
      {server_frame(Opcode::close, "\x03"), "failed:malformed close frame"},
      {server_frame(Opcode::close, bytes({0x03, 0xED})), "failed:malformed close frame"},
      {server_frame(Opcode::close, ""), "close:"},
      // Refused on its header, before any of its payload has come.
      {bytes({0x82, 0x7F, 0, 0, 0, 0, 0x01, 0, 0, 1}), "failed:message too big"},
      {bytes({0xC1, 0x00}), "failed:reserved bits set in a frame"},
  };
  for (const auto& [stream, outcome] : cases) {
    EXPECT_EQ(read_stream(stream, stream.size()), std::vector<std::string>{outcome}) << outcome;
  }
}

}  // namespace
}  // namespace ladderscope::ws
