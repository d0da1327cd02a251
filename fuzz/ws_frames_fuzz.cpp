// Bytes from a WebSocket server, through the client's frame reader: cut into a few reads as a
// socket splits them, each read's messages taken the way the client takes them (whole
// buffered messages first, then the reader with its fragments and control frames) until the
// peer closes or breaks the protocol.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "unicode.hpp"
#include "ws/frame_reader.hpp"

namespace {

using ladderscope::ws::FrameReader;
using ladderscope::ws::ReadStep;

volatile unsigned sink;

// Touches every byte of a message, so that a view past its buffer shows.
void take(const ReadStep& step) {
  unsigned sum = 0;
  for (const char c : step.data) sum += static_cast<unsigned char>(c);
  sink = sum;
  if (step.kind == ReadStep::Kind::text && !ladderscope::is_valid_utf8(step.data)) __builtin_trap();
}

// False once the connection is over.
bool take_all(FrameReader& reader) {
  for (;;) {
    if (auto buffered = reader.next_buffered()) {
      take(*buffered);
      continue;
    }
    const ReadStep step = reader.next();
    take(step);
    if (step.kind == ReadStep::Kind::more) return true;
    if (step.kind == ReadStep::Kind::close || step.kind == ReadStep::Kind::failed) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte says where the reads end.
  const unsigned plan = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  // A small buffer, so that growing it is exercised and nothing large is set up per input.
  FrameReader reader(64);
  std::size_t at = 0;
  for (int read = 0; read < 4 && at < stream.size(); ++read) {
    const std::size_t piece =
        read == 3 ? stream.size() - at : ((plan >> (2 * read)) & 3) * (stream.size() / 4 + 1) + 1;
    const std::size_t end = std::min(stream.size(), at + piece);
    reader.feed(stream.substr(at, end - at));
    at = end;
    (void)reader.partial_frame();
    if (!take_all(reader)) return 0;
  }
  return 0;
}
