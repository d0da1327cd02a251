// The saved-settings file: whatever its bytes, loading gives a record and never throws.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ladderscope::Args args;
  ladderscope::SavedSettings::parse(text).apply_to(args);
  return 0;
}
