// WebSocket framing (RFC 6455 section 5): frame headers, and frames to send, for either end of
// a connection. Pure functions over bytes, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ladderscope::ws {

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

constexpr bool is_control(Opcode opcode) {
  return (static_cast<std::uint8_t>(opcode) & 0x8) != 0;
}

using Mask = std::array<std::uint8_t, 4>;

struct FrameHeader {
  bool fin = false;
  Opcode opcode = Opcode::continuation;
  std::uint64_t payload_size = 0;
  std::size_t header_size = 0;  // bytes before the payload, the mask included
  std::optional<Mask> mask;
};

// Who sent the frames being read: clients always mask, servers never do.
enum class FrameSender { server, client };

// The header at the start of `bytes`, or std::nullopt when `bytes` does not hold all of it yet.
// A frame that breaks the protocol is an error: reserved bits set (no extension is
// negotiated), a reserved opcode, a mask where the sender must not use one or none where it
// must, a control frame that is fragmented or longer than 125 bytes, a length not in its
// shortest form, or a 64-bit length with its top bit set.
Result<std::optional<FrameHeader>> parse_frame_header(std::string_view bytes,
                                                      FrameSender sender = FrameSender::server);

// Undoes (or applies) a mask over `payload`, in place.
void apply_mask(char* payload, std::size_t size, const Mask& mask);

// Appends one final frame carrying `payload`: a client's, masked with `mask`, or a server's.
void append_client_frame(std::string& out, Opcode opcode, std::string_view payload,
                         const Mask& mask);
void append_server_frame(std::string& out, Opcode opcode, std::string_view payload);

// Close codes of section 7.4 that may appear on the wire.
bool is_valid_close_code(std::uint16_t code);

}  // namespace ladderscope::ws
