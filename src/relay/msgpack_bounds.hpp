// A walk over the headers of one MessagePack object that refuses sizes the bytes cannot hold,
// before a decoder allocates for them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ladderscope {

// The MessagePack decoder's own words for a refused header ("array size overflow",
// "map size overflow", "insufficient bytes", "depth size overflow"), when the first object of
// `bytes` declares more than the bytes after its header could hold: an array more items than
// bytes are left (every item takes at least one), a map more than half as many entries, a str,
// bin or ext more bytes than are left, or containers nested deeper than `max_depth`. Each
// check counts every object still owed by the open containers, so many medium headers cannot
// add up to more than the payload either. Nothing when the sizes fit; bytes that are cut short
// or malformed in other ways are left to the decoder, which words them itself. Reads headers
// only, and never allocates.
inline constexpr std::size_t max_supported_depth = 64;  // a larger max_depth counts as this
std::optional<std::string_view> oversized_header(std::string_view bytes, std::size_t max_depth);

}  // namespace ladderscope
