// A recording on disk: the items of format.hpp in one zstd stream. The writer flushes on
// request so that a reader sees everything written up to the flush even if the writer dies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "record/format.hpp"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace ladderscope::record {

// The largest compression window a recording may ask of the reader: what `zstd --long` writes
// by default. A larger one (up to 2 GiB) would let a small file take that much memory.
inline constexpr int max_window_log = 27;

// An open recording, shared by the readers of one replay so that the file is opened once
// (a pipe could not be read twice) and checked once.
struct OpenFile {
  int fd = -1;
  std::string path;
  OpenFile(int fd_, std::string path_) : fd(fd_), path(std::move(path_)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
};

// A place where decompression may begin afresh: the start of a zstd frame, in file bytes, and
// the decompressed bytes before it.
struct Restart {
  std::uint64_t compressed = 0;
  std::uint64_t decompressed = 0;
  bool operator==(const Restart&) const = default;
};

// Fast enough that the writer thread keeps up with a flood. Measured on a busy relay-sim
// market flushed every second: level 3 gains nothing over 1, level 6 about 15 % for more CPU.
inline constexpr int compression_level = 1;

class FileWriter {
 public:
  // Creates `path`, or empties the regular file there, and writes the header. Refuses a
  // symbolic link, a FIFO or any other file that is not a regular one (never waiting on it);
  // otherwise fails with the system's reason.
  static Result<FileWriter> create(const std::string& path, const Header& header);

  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  ~FileWriter();

  // Compresses `item`; the bytes reach the file in blocks, and all of them at flush().
  Status write(const Item& item);
  // The same for items already encoded by append_item or append_entry, back to back.
  Status write_encoded(std::span<const std::uint8_t> items);
  // Everything written so far reaches the file (still an open stream).
  Status flush();
  // Ends the stream and closes the file; nothing may be written after.
  Status finish();

 private:
  FileWriter() = default;
  Status compress(int directive);  // of encoded_, which it empties
  Status compress(std::span<const std::uint8_t> bytes, int directive);
  // The same, ending the zstd frame before each segment, so that a reader may start at one.
  Status compress_items(std::span<const std::uint8_t> items, int directive);

  std::FILE* file_ = nullptr;
  bool frame_used_ = false;  // the open frame holds bytes
  ZSTD_CCtx_s* context_ = nullptr;
  std::string path_;
  std::vector<std::uint8_t> encoded_;     // items not yet handed to the compressor
  std::vector<std::uint8_t> compressed_;  // the compressor's output buffer
};

class FileReader {
 public:
  // Opens `path` and reads its header: an error for a missing file, a file that is not a
  // regular one (a pipe, a FIFO, a device: refused at once, never read), a file that is not a
  // recording, one compressed with a window over 2^max_window_log bytes, or a recording of a
  // newer format version.
  static Result<FileReader> open(const std::string& path);
  // A reader of `file` that starts decompressing at `from`, before any header: items are read
  // from the decompressed offset `from.decompressed` on.
  static Result<FileReader> resume(std::shared_ptr<const OpenFile> file, Restart from);

  FileReader(FileReader&&) noexcept;
  FileReader& operator=(FileReader&&) noexcept;
  ~FileReader();

  const Header& header() const { return header_; }

  // The next item; nothing at the end of the file. An error for damage inside the file,
  // after which there is nothing more.
  Result<std::optional<Item>> next();
  // After the end: the file stopped short of a complete stream (a killed recorder) or in
  // the middle of an item.
  bool truncated() const { return truncated_; }

  const std::shared_ptr<const OpenFile>& file() const { return file_; }
  // The decompressed offset of the next item.
  std::uint64_t offset() const { return consumed_; }
  // Where decompression could begin afresh to read the item at decompressed `at` first, when
  // a zstd frame starts exactly there. Asked with `at` never decreasing, at or after the read
  // of that item (which is when its frame is seen).
  std::optional<Restart> restart_at(std::uint64_t at);
  // Passes over whole items, undecoded, until `offset()` is `target`: an error when an item
  // crosses it or the file ends before.
  Status skip_to(std::uint64_t target);

 private:
  FileReader() = default;
  // Makes at least `bytes` decompressed bytes available if the file has them.
  Status fill(std::size_t bytes);
  std::span<const std::uint8_t> available() const;
  Result<std::size_t> next_size();

  static Result<FileReader> start(std::shared_ptr<const OpenFile> file, Restart from);

  std::shared_ptr<const OpenFile> file_;
  ZSTD_DCtx_s* context_ = nullptr;
  Header header_;
  std::uint64_t read_at_ = 0;         // the file offset of the next read
  std::uint64_t input_offset_ = 0;    // the file offset of input_[0]
  std::uint64_t consumed_ = 0;        // the decompressed offset of output_[output_at_]
  std::deque<Restart> frame_starts_;  // seen ahead of consumed_, oldest first
  bool window_too_large_ = false;
  std::vector<std::uint8_t> input_;
  std::size_t input_at_ = 0;
  std::vector<std::uint8_t> output_;  // decompressed, from output_at_ on not yet consumed
  std::size_t output_at_ = 0;
  bool file_ended_ = false;
  bool frame_ended_ = true;  // no frame is open
  bool truncated_ = false;
  bool failed_ = false;
};

}  // namespace ladderscope::record
