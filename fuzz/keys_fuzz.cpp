// Terminal input: the key decoder fed the bytes in a few chunks, as reads split them, with the
// Escape timeout passing between some of them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "term/key_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ladderscope::term::KeyDecoder;
  if (size < 2) return 0;
  // The first byte says where the cuts are and which pauses are long.
  const unsigned plan = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  KeyDecoder decoder;
  auto now = KeyDecoder::Clock::time_point{};
  std::size_t at = 0;
  for (int chunk = 0; chunk < 4 && at < input.size(); ++chunk) {
    const std::size_t cut =
        chunk == 3 ? input.size() : at + ((plan >> (2 * chunk)) & 3) * (input.size() / 4 + 1);
    const std::size_t end = cut > input.size() ? input.size() : (cut == at ? at + 1 : cut);
    (void)decoder.feed(input.substr(at, end - at), now);
    at = end;
    now += (plan >> chunk) & 1 ? std::chrono::seconds(1) : std::chrono::milliseconds(1);
    (void)decoder.expire(now);
  }
  (void)decoder.feed(input.substr(at), now);
  (void)decoder.expire(now + std::chrono::seconds(10));
  return 0;
}
