/*
 * One pass over the recording notes where each session's start item lies and from which restart
 * point it can be reached. reader_at later resumes the same open file there and skips forward to
 * the item.
 */
#include "record/segment_index.hpp"

#include <utility>
#include <variant>

namespace ladderscope::record {

Result<SegmentIndex> SegmentIndex::open(const std::string& path) {
  auto reader = FileReader::open(path);
  if (!reader) return reader.error();
  SegmentIndex index;
  index.file_ = reader->file();
  index.header_ = reader->header();
  for (;;) {
    // Taken before next(), which moves the reader past the item; restart_at in turn must be asked
    // after it.
    const std::uint64_t offset = reader->offset();
    auto item = reader->next();
    if (!item || !*item) break;
    auto* segment = std::get_if<SegmentStart>(&**item);
    if (!segment) continue;
    const std::optional<Restart> restart = reader->restart_at(offset);
    if (segment->symbol.size() > max_segment_text || segment->source.size() > max_segment_text) {
      break;  // damage, like any other
    }
    // Checked before adding, so exactly max_segments sessions pass and one more is the error.
    if (index.segments_.size() == max_segments) {
      return Error(path + " holds more than " + std::to_string(max_segments) +
                   " recorded sessions, more than this program replays");
    }
    const std::int64_t started_ns = segment->at_ns;
    // Without a frame starting exactly here, the restart is the file's beginning (0, 0), and
    // skip_to then passes over everything up to `offset`.
    index.segments_.push_back(SegmentPlace{std::move(segment->symbol), std::move(segment->source),
                                           offset, restart.value_or(Restart{}), started_ns});
  }
  return index;
}

Result<FileReader> SegmentIndex::reader_at(std::size_t index) const {
  if (index >= segments_.size()) return Error("no such session in " + path());
  const SegmentPlace& place = segments_[index];
  auto reader = FileReader::resume(file_, place.restart);
  if (!reader) return reader.error();
  const auto damaged = [&](const Error& why) { return Error("cannot replay from " + path(), why); };
  if (Status skipped = reader->skip_to(place.offset); !skipped) return damaged(skipped.error());
  // Reading the start item checks that it is still there and leaves the reader at the session's
  // first entry.
  auto item = reader->next();
  if (!item) return damaged(item.error());
  if (!*item || !std::holds_alternative<SegmentStart>(**item)) {
    return damaged(Error("the recording changed since it was opened"));
  }
  return reader;
}

}  // namespace ladderscope::record
