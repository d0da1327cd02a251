#include "ws/frame.hpp"

namespace ladderscope::ws {
namespace {

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

bool is_known(std::uint8_t opcode) {
  return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

}  // namespace

Result<std::optional<FrameHeader>> parse_frame_header(std::string_view bytes) {
  if (bytes.size() < 2) return std::optional<FrameHeader>();
  const auto first = static_cast<std::uint8_t>(bytes[0]);
  const auto second = static_cast<std::uint8_t>(bytes[1]);
  if ((first & 0x70) != 0) return Error("reserved bits set in a frame");
  if (!is_known(first & 0x0F)) return Error("reserved opcode in a frame");
  if ((second & 0x80) != 0) return Error("masked frame from the server");

  FrameHeader header;
  header.fin = (first & 0x80) != 0;
  header.opcode = static_cast<Opcode>(first & 0x0F);
  const std::uint8_t length = second & 0x7F;
  if (length < 126) {
    header.payload_size = length;
    header.header_size = 2;
  } else if (length == 126) {
    if (bytes.size() < 4) return std::optional<FrameHeader>();
    header.payload_size = big_endian(bytes.substr(2, 2));
    header.header_size = 4;
    if (header.payload_size < 126) return Error("frame length not in its shortest form");
  } else {
    if (bytes.size() < 10) return std::optional<FrameHeader>();
    header.payload_size = big_endian(bytes.substr(2, 8));
    header.header_size = 10;
    if (header.payload_size >> 63) return Error("frame length out of range");
    if (header.payload_size <= 0xFFFF) return Error("frame length not in its shortest form");
  }
  if (is_control(header.opcode) && (!header.fin || header.payload_size > 125)) {
    return Error("malformed control frame");
  }
  return std::optional<FrameHeader>(header);
}

void append_client_frame(std::string& out, Opcode opcode, std::string_view payload,
                         std::array<std::uint8_t, 4> mask) {
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    out.push_back(static_cast<char>(0x80 | size));
  } else {
    const int length_bytes = size <= 0xFFFF ? 2 : 8;
    out.push_back(static_cast<char>(0x80 | (length_bytes == 2 ? 126 : 127)));
    for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
  }
  out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  const std::size_t start = out.size();
  out.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) out[start + i] ^= static_cast<char>(mask[i % 4]);
}

bool is_valid_close_code(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;  // registered and private use
  return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace ladderscope::ws
