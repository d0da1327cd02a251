// Terminal input: the key decoder fed the bytes in a few chunks, as reads split them, with the
// Escape timeout passing between some of them, mouse reports and named arrows asked for or not.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "term/key_decoder.hpp"

namespace {

using ladderscope::term::KeyDecoder;
using ladderscope::term::KeyEvent;

// A mouse event names a cell a report could; anything else names none.
void check(const std::vector<KeyEvent>& events, bool mouse) {
  for (const KeyEvent& event : events) {
    if (event.is_mouse()) {
      if (!mouse || event.column >= KeyDecoder::max_mouse_number ||
          event.row >= KeyDecoder::max_mouse_number)
        __builtin_trap();
    } else if (event.column != 0 || event.row != 0) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte says where the cuts are and which pauses are long (its low six bits), and
  // whether mouse reports (bit 6) and arrows (bit 7) are asked for.
  const unsigned plan = data[0];
  const bool mouse = (plan & 0x40) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  KeyDecoder decoder;
  decoder.report_mouse(mouse);
  decoder.name_arrows((plan & 0x80) != 0);
  auto now = KeyDecoder::Clock::time_point{};
  std::size_t at = 0;
  for (int chunk = 0; chunk < 4 && at < input.size(); ++chunk) {
    const std::size_t cut =
        chunk == 3 ? input.size() : at + ((plan >> (2 * chunk)) & 3) * (input.size() / 4 + 1);
    const std::size_t end = cut > input.size() ? input.size() : (cut == at ? at + 1 : cut);
    check(decoder.feed(input.substr(at, end - at), now), mouse);
    at = end;
    now += (plan >> chunk) & 1 ? std::chrono::seconds(1) : std::chrono::milliseconds(1);
    check(decoder.expire(now), mouse);
  }
  check(decoder.feed(input.substr(at), now), mouse);
  check(decoder.expire(now + std::chrono::seconds(10)), mouse);
  return 0;
}
