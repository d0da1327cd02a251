/*
 * Reads and writes WebSocket frame headers without keeping state. parse_frame_header works on
 * whatever bytes have arrived and has three outcomes: a header, nothing yet, or an error. The two
 * append functions share append_frame, which differs between client and server only in whether a
 * mask is given. Masking is a plain XOR, so apply_mask serves both directions.
 */
#include "ws/frame.hpp"

#include <cstring>

namespace ladderscope::ws {
namespace {

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  // The cast stops a negative char from sign-extending: 0xFF would otherwise set the upper bits of
  // the value as well.
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

bool is_known(std::uint8_t opcode) {
  return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

}  // namespace

Result<std::optional<FrameHeader>> parse_frame_header(std::string_view bytes, FrameSender sender) {
  // Too few bytes is not an error; the caller tries again with the same start and more data.
  // Faults visible in the first two bytes are reported without waiting for the rest.
  if (bytes.size() < 2) return std::optional<FrameHeader>();
  const auto first = static_cast<std::uint8_t>(bytes[0]);
  const auto second = static_cast<std::uint8_t>(bytes[1]);
  if ((first & 0x70) != 0) return Error("reserved bits set in a frame");
  if (!is_known(first & 0x0F)) return Error("reserved opcode in a frame");
  const bool masked = (second & 0x80) != 0;
  if (masked && sender == FrameSender::server) return Error("masked frame from the server");
  if (!masked && sender == FrameSender::client) return Error("unmasked frame from the client");

  FrameHeader header;
  header.fin = (first & 0x80) != 0;
  // is_known has already turned away other values, so the cast yields a named opcode.
  header.opcode = static_cast<Opcode>(first & 0x0F);
  const std::uint8_t length = second & 0x7F;
  if (length < 126) {
    header.payload_size = length;
    header.header_size = 2;
  } else if (length == 126) {
    if (bytes.size() < 4) return std::optional<FrameHeader>();
    header.payload_size = big_endian(bytes.substr(2, 2));
    header.header_size = 4;
    // Each length has one accepted form: 125 sits in the second byte, 126 to 65535 take two more
    // bytes and larger sizes take eight.
    if (header.payload_size < 126) return Error("frame length not in its shortest form");
  } else {
    if (bytes.size() < 10) return std::optional<FrameHeader>();
    header.payload_size = big_endian(bytes.substr(2, 8));
    header.header_size = 10;
    // Keeping the size below 2^63 also lets callers add the header size to it without overflow.
    if (header.payload_size >> 63) return Error("frame length out of range");
    if (header.payload_size <= 0xFFFF) return Error("frame length not in its shortest form");
  }
  if (is_control(header.opcode) && (!header.fin || header.payload_size > 125)) {
    return Error("malformed control frame");
  }
  if (masked) {
    if (bytes.size() < header.header_size + 4) return std::optional<FrameHeader>();
    Mask mask;
    std::memcpy(mask.data(), bytes.data() + header.header_size, mask.size());
    header.mask = mask;
    // The mask counts as header, so the payload starts at header_size whether or not there is one.
    header.header_size += 4;
  }
  return std::optional<FrameHeader>(header);
}

// The mask index counts from the start of `payload`, so a payload processed in pieces must be
// split at multiples of four.
void apply_mask(char* payload, std::size_t size, const Mask& mask) {
  for (std::size_t i = 0; i < size; ++i) payload[i] ^= static_cast<char>(mask[i % 4]);
}

namespace {

void append_frame(std::string& out, Opcode opcode, std::string_view payload, const Mask* mask) {
  const std::uint8_t mask_bit = mask ? 0x80 : 0x00;
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    out.push_back(static_cast<char>(mask_bit | size));
  } else {
    // A payload of 200 bytes is written as 126, 0x00, 0xC8, and one of 65536 as 127 and eight
    // bytes.
    const int length_bytes = size <= 0xFFFF ? 2 : 8;
    out.push_back(static_cast<char>(mask_bit | (length_bytes == 2 ? 126 : 127)));
    for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
  }
  if (mask) out.append(reinterpret_cast<const char*>(mask->data()), mask->size());
  // An offset is kept, not a pointer, because the append may reallocate. Masking the copy in `out`
  // leaves the caller's payload unchanged.
  const std::size_t start = out.size();
  out.append(payload);
  if (mask) apply_mask(out.data() + start, payload.size(), *mask);
}

}  // namespace

void append_client_frame(std::string& out, Opcode opcode, std::string_view payload,
                         const Mask& mask) {
  append_frame(out, opcode, payload, &mask);
}

void append_server_frame(std::string& out, Opcode opcode, std::string_view payload) {
  append_frame(out, opcode, payload, nullptr);
}

bool is_valid_close_code(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;  // registered and private use
  // Codes 1004, 1005 and 1006 lie inside the range but may not be sent; 1015 to 2999 fall outside
  // both ranges.
  return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace ladderscope::ws
