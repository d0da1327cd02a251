/*
 * Turns the relay's bytes into messages for the dispatcher. The stream reader and the answer line
 * keep partial input between calls, so a message may arrive in pieces of varying size. Neither
 * starts over by itself: each serves one message. A complete payload goes through deliver_payload,
 * which decodes it, checks its sequence number against the caller's counter and starts delivery.
 */
#include "relay/quic_framing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "relay/envelope_decoder.hpp"

namespace ladderscope::quic_client {

std::size_t StreamMessageReader::wanted() const {
  if (!length_) return 4 - bytes_.size();
  return *length_ - bytes_.size();
}

StreamMessageReader::State StreamMessageReader::add(std::string_view bytes) {
  // One call never crosses from the prefix into the message: given 10 bytes at the start, it takes
  // 4 and ignores 6. The caller must read wanted() beforehand to know how many were used, and
  // offer the rest again.
  bytes_.append(bytes.substr(0, wanted()));
  if (!length_) {
    if (bytes_.size() < 4) return State::more;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data());
    // Bytes 00 00 01 2C give 300. Reading them as unsigned keeps a byte above 7F from turning
    // negative.
    const std::uint32_t length = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                 (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    length_ = length;
    bytes_.clear();
    if (length > max_stream_message) return State::too_large;
  }
  // A declared length of 0 is whole at once, with an empty message.
  return bytes_.size() == *length_ ? State::whole : State::more;
}

std::optional<Result<std::string>> AnswerLine::add(char byte) {
  if (byte == '\n') {
    if (auto invalid = utf8_error(collected_))
      return Result<std::string>(Error(std::move(*invalid)));
    return Result<std::string>(std::move(collected_));
  }
  collected_ += byte;
  // The line feed is not counted: 4096 bytes before it pass, the 4097th is refused.
  if (collected_.size() > max_answer_bytes) return Result<std::string>(Error("Response too large"));
  return std::nullopt;
}

std::optional<std::string> utf8_error(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
    // A sequence cut off by the end of the text is invalid, which also keeps the loop below inside
    // the text.
    bool valid = length != 0 && i + length <= text.size();
    std::uint32_t code = length == 1   ? c
                         : length == 2 ? (c & 0x1F)
                         : length == 3 ? (c & 0x0F)
                                       : (c & 0x07);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (valid) {
      // Refuses overlong forms, surrogates and codes past U+10FFFF: C0 80 decodes to 0, below the
      // 0x80 that two bytes must reach.
      const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (!valid) return fmt::format("invalid utf-8 sequence from index {}", i);
    i += length;
  }
  return std::nullopt;
}

std::optional<boost::asio::awaitable<bool>> deliver_payload(std::string_view payload,
                                                            L2Dispatcher& dispatcher,
                                                            std::uint64_t& last_seq,
                                                            spdlog::logger& log,
                                                            const char* failure_text) {
  auto envelope = decode_envelope(payload);
  if (!envelope) {
    log.debug(fmt::runtime(failure_text), envelope.error().describe());
    return std::nullopt;
  }
  // Kept for the warning, which names the number from before this message. A gap is only logged;
  // the message is still delivered.
  const std::uint64_t last = last_seq;
  if (const std::uint64_t missed = follow_sequence(envelope->seq, last_seq)) {
    log.warn("L2 QUIC seq gap: {} messages missed (last={}, got={})", missed, last, envelope->seq);
  }
  return dispatcher.start_delivery(envelope->message);
}

}  // namespace ladderscope::quic_client
