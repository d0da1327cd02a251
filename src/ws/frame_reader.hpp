// The client's side of a WebSocket byte stream, without the socket: the bytes as they arrive,
// cut into frames, fragments put together into messages, control frames checked and handed
// up for the connection to answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ws/frame.hpp"

namespace ladderscope::ws {

inline constexpr std::size_t max_message_bytes = 16 * 1024 * 1024;

// What the received bytes hold next.
struct ReadStep {
  enum class Kind {
    more,    // nothing whole yet: receive more bytes
    text,    // a message, valid UTF-8
    binary,  // a message
    ping,    // to answer with a pong carrying `data`
    close,   // the peer's close frame, with its status code if it gave one
    failed,  // the peer broke the protocol (see `error`); the connection must go
  };
  Kind kind = Kind::more;
  // The message or the ping's payload; valid until the next call on the reader.
  std::string_view data;
  std::optional<std::uint16_t> close_code;
  std::string error;
};

class FrameReader {
 public:
  explicit FrameReader(std::size_t initial_bytes = 256 * 1024) : in_(initial_bytes) {}

  // Where the next received bytes go: behind the unparsed ones, which move to the front of
  // the buffer first; it grows when one frame needs more room than it has.
  std::span<char> room();
  // The first `count` bytes of room() were filled.
  void received(std::size_t count);
  // Copies `bytes` in, as received.
  void feed(std::string_view bytes);

  // The next message or control frame; pongs and the fragments of a message are taken on the
  // way.
  ReadStep next();
  // The next message if it is one whole unfragmented frame, for a reader that takes what is
  // here without suspending; otherwise nothing is taken and next() sees it.
  std::optional<ReadStep> next_buffered();
  // Whether the unparsed bytes begin a frame that has not fully arrived.
  bool partial_frame() const;

 private:
  std::string_view unparsed() const { return {in_.data() + begin_, end_ - begin_}; }
  ReadStep on_frame(const FrameHeader& header, std::string_view payload);
  static ReadStep message(Opcode opcode, std::string_view data);

  // Received bytes; [begin_, end_) is not parsed yet.
  std::vector<char> in_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // A fragmented message being put together.
  bool assembling_ = false;
  Opcode message_opcode_ = Opcode::binary;
  std::string message_;
};

}  // namespace ladderscope::ws
