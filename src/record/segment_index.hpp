// The sessions of a recording, found in one pass when a replay opens it, so that going to any
// of them later reads only from the zstd frame it starts (recordings of this program begin a
// frame at every session) instead of the whole file before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error.hpp"
#include "record/format.hpp"
#include "record/recording_file.hpp"

namespace ladderscope::record {

// More sessions than a day of symbol changes makes; a file with more is refused, not indexed
// without end.
inline constexpr std::size_t max_segments = 10'000;
// A session's symbol and source longer than this are damage: no symbol is that long, and the
// index keeps them all.
inline constexpr std::size_t max_segment_text = 256;

struct SegmentPlace {
  std::string symbol;
  std::string source;
  std::uint64_t offset = 0;     // of its item, in the decompressed stream
  Restart restart;              // where decompression begins to reach it
  std::int64_t started_ns = 0;  // when the session began, on the recording's clock
};

class SegmentIndex {
 public:
  // Opens `path` once (FileReader::open's refusals) and reads it through. Damage or a cut ends
  // the index quietly: the replay tells of them when it reaches them. More than max_segments
  // sessions is an error.
  static Result<SegmentIndex> open(const std::string& path);

  const std::string& path() const { return file_->path; }
  const Header& header() const { return header_; }
  const std::vector<SegmentPlace>& segments() const { return segments_; }

  // A reader of the same open file, just past the start of segment `index`.
  Result<FileReader> reader_at(std::size_t index) const;

 private:
  std::shared_ptr<const OpenFile> file_;
  Header header_;
  std::vector<SegmentPlace> segments_;
};

}  // namespace ladderscope::record
