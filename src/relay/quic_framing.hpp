// The relay's framing over QUIC, without the connection: the message on a relay stream, the
// answer line on the control stream, and a payload (a stream's message or a datagram) on its
// way into the dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <boost/asio/awaitable.hpp>

#include "error.hpp"
#include "relay/dispatcher.hpp"

namespace ladderscope::quic_client {

inline constexpr std::uint32_t max_stream_message = 1'000'000;
inline constexpr std::size_t max_answer_bytes = 4096;

// One relay stream's message: a 4-byte big-endian length, then that many bytes. Bytes after
// the message are not its business.
class StreamMessageReader {
 public:
  enum class State { more, too_large, whole };

  // How many bytes the prefix or the message still lacks.
  std::size_t wanted() const;
  // Takes up to wanted() of `bytes`. A declared length above max_stream_message is refused
  // as soon as the prefix is whole.
  State add(std::string_view bytes);
  std::uint32_t declared_length() const { return length_.value_or(0); }
  std::string take_message() { return std::move(bytes_); }

 private:
  std::string bytes_;  // the length prefix until it is whole, then the message
  std::optional<std::uint32_t> length_;
};

// The relay's answer on the control stream: the bytes up to a line feed, valid UTF-8, at most
// max_answer_bytes of them.
class AnswerLine {
 public:
  // Nothing while the line goes on; then the line, or why it is refused.
  std::optional<Result<std::string>> add(char byte);

 private:
  std::string collected_;
};

// The first invalid UTF-8 sequence, described; nothing when the text is valid.
std::optional<std::string> utf8_error(std::string_view text);

// One payload into the dispatcher: decoded, its sequence checked against `last_seq`, and handed
// to start_delivery. One that does not decode is logged at debug level with `failure_text` and
// skipped. Returns what is left to await, as start_delivery does; it answers true when a
// depth, trade or RT volume receiver is gone.
std::optional<boost::asio::awaitable<bool>> deliver_payload(std::string_view payload,
                                                            L2Dispatcher& dispatcher,
                                                            std::uint64_t& last_seq,
                                                            spdlog::logger& log,
                                                            const char* failure_text);

}  // namespace ladderscope::quic_client
