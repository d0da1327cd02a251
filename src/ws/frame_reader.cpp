/*
 * Cuts a stream of received bytes into WebSocket messages and control frames. Bytes enter through
 * room() and received(), or through feed(), and wait in in_ between begin_ and end_ until next()
 * or next_buffered() consumes whole frames. Unfragmented payloads are handed up as views into in_,
 * while fragments are gathered in message_ with assembling_ marking one in progress. Frames are
 * parsed with the default sender, the server, so a masked one fails.
 */
#include "ws/frame_reader.hpp"

#include <algorithm>
#include <cstring>

#include "unicode.hpp"

namespace ladderscope::ws {

namespace {

ReadStep failed(std::string text) {
  ReadStep step;
  step.kind = ReadStep::Kind::failed;
  step.error = std::move(text);
  return step;
}

}  // namespace

// Moving the pending bytes to the front or growing the buffer invalidates views from earlier
// steps, so a step's data must be used before more bytes are read.
std::span<char> FrameReader::room() {
  const std::size_t pending = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(in_.data(), in_.data() + begin_, pending);
    begin_ = 0;
    end_ = pending;
  }
  // Doubling an empty buffer would leave it empty, hence the minimum of 1.
  if (end_ == in_.size()) in_.resize(std::max<std::size_t>(in_.size() * 2, 1));
  return {in_.data() + end_, in_.size() - end_};
}

// `count` must not exceed the span room() last returned.
void FrameReader::received(std::size_t count) {
  end_ += count;
}

void FrameReader::feed(std::string_view bytes) {
  // One room() may be smaller than the input, so the copy repeats until the input is used up.
  while (!bytes.empty()) {
    const auto space = room();
    const std::size_t count = std::min(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), count);
    received(count);
    bytes.remove_prefix(count);
  }
}

bool FrameReader::partial_frame() const {
  auto header = parse_frame_header(unparsed());
  if (!header) return false;  // malformed: the read fails on its own
  // Without a whole header, any leftover byte means a frame has begun.
  if (!*header) return end_ > begin_;
  return (**header).header_size + (**header).payload_size > end_ - begin_;
}

// Takes a message only when it is complete in one frame. In the other cases begin_ stays put, so
// next() meets the same bytes and deals with control frames, fragments and errors.
std::optional<ReadStep> FrameReader::next_buffered() {
  if (assembling_) return std::nullopt;
  auto header = parse_frame_header(unparsed());
  if (!header || !*header) return std::nullopt;
  const FrameHeader& frame = **header;
  if (!frame.fin || is_control(frame.opcode) || frame.opcode == Opcode::continuation) {
    return std::nullopt;
  }
  // The header is known to be buffered, so this subtraction cannot wrap below zero.
  if (frame.payload_size > end_ - begin_ - frame.header_size) return std::nullopt;
  const std::string_view data(in_.data() + begin_ + frame.header_size, frame.payload_size);
  if (frame.opcode == Opcode::text && !is_valid_utf8(data)) return std::nullopt;  // next() fails it
  begin_ += frame.header_size + frame.payload_size;
  ReadStep step;
  step.kind = frame.opcode == Opcode::text ? ReadStep::Kind::text : ReadStep::Kind::binary;
  step.data = data;
  return step;
}

ReadStep FrameReader::next() {
  for (;;) {
    auto parsed = parse_frame_header(unparsed());
    if (!parsed) return failed(parsed.error().text());
    if (!*parsed) return {};
    const FrameHeader header = **parsed;
    // Tested before waiting for the payload, so an oversized frame fails on its header instead of
    // filling the buffer.
    if (header.payload_size > max_message_bytes) return failed("message too big");
    const std::size_t frame_size = header.header_size + header.payload_size;
    if (end_ - begin_ < frame_size) return {};
    const std::string_view payload(in_.data() + begin_ + header.header_size, header.payload_size);
    // Consuming the frame moves an index and no bytes, so `payload` stays readable.
    begin_ += frame_size;
    ReadStep step = on_frame(header, payload);
    if (step.kind != ReadStep::Kind::more) return step;
  }
}

// One complete frame: a message or a control frame to hand up; `more` for one taken here.
ReadStep FrameReader::on_frame(const FrameHeader& header, std::string_view payload) {
  switch (header.opcode) {
    // Control frames leave assembling_ and message_ alone, so they may arrive between the
    // fragments of a message.
    case Opcode::ping: {
      ReadStep step;
      step.kind = ReadStep::Kind::ping;
      step.data = payload;
      return step;
    }
    case Opcode::pong:
      return {};
    case Opcode::close: {
      ReadStep step;
      step.kind = ReadStep::Kind::close;
      if (payload.size() == 1) return failed("malformed close frame");
      if (payload.size() >= 2) {
        // The bytes 03 E8 give 3 * 256 + 232 = 1000. An empty payload is accepted and leaves
        // close_code at its default.
        const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                     static_cast<unsigned char>(payload[1]));
        if (!is_valid_close_code(code) || !is_valid_utf8(payload.substr(2))) {
          return failed("malformed close frame");
        }
        step.close_code = code;
      }
      return step;
    }
    case Opcode::text:
    case Opcode::binary:
      if (assembling_) return failed("a new message began inside a fragmented one");
      if (header.fin) return message(header.opcode, payload);
      assembling_ = true;
      message_opcode_ = header.opcode;
      // The fragment is copied because in_ may shift before the next one arrives.
      message_.assign(payload);
      return {};
    case Opcode::continuation:
      if (!assembling_) return failed("a continuation frame outside a message");
      // The limit applies to the sum, or many small fragments could exceed it together.
      if (message_.size() + payload.size() > max_message_bytes) return failed("message too big");
      message_.append(payload);
      if (!header.fin) return {};
      assembling_ = false;
      // message_ is not cleared here, since the returned step views it; the next fragmented
      // message overwrites it.
      return message(message_opcode_, message_);
  }
  return failed("reserved opcode in a frame");
}

ReadStep FrameReader::message(Opcode opcode, std::string_view data) {
  ReadStep step;
  if (opcode == Opcode::text) {
    // Fragmented text is checked once joined, because a character may be split between two frames.
    if (!is_valid_utf8(data)) return failed("text message is not valid UTF-8");
    step.kind = ReadStep::Kind::text;
  } else {
    step.kind = ReadStep::Kind::binary;
  }
  step.data = data;
  return step;
}

}  // namespace ladderscope::ws
