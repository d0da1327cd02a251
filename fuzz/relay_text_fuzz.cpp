// The relay's JSON texts: a control text on the L2 stream and a text on the band stream, read
// the way the two clients read them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay/texts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ladderscope::relay_texts::classify_control_text(text);
  (void)ladderscope::relay_texts::read_band_text(text);
  return 0;
}
