// A recording's decompressed bytes: the header, then items until the bytes run out. Whatever
// they are, decoding gives values, "need more" or an error, and never reads past the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "record/format.hpp"

namespace {

using namespace ladderscope::record;

template <class T>
const Decoded<T>* decoded(const DecodeResult<T>& result) {
  return std::get_if<Decoded<T>>(&result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  // The first byte chooses whether a header comes first, so that items are reached directly.
  if (bytes.empty()) return 0;
  const bool with_header = (bytes.front() & 1) != 0;
  bytes = bytes.subspan(1);
  if (with_header) {
    const auto header = decode_header(bytes);
    const auto* found = decoded(header);
    if (found == nullptr) return 0;
    bytes = bytes.subspan(found->consumed);
  }
  while (!bytes.empty()) {
    const auto size_only = item_size(bytes);
    const auto item = decode_item(bytes);
    const auto* found = decoded(item);
    if (found == nullptr) break;
    // Both readings of the front agree on its length.
    const auto* length = decoded(size_only);
    if (length == nullptr || length->value != found->consumed) __builtin_trap();
    if (found->consumed == 0 || found->consumed > bytes.size()) __builtin_trap();
    bytes = bytes.subspan(found->consumed);
  }
  return 0;
}
