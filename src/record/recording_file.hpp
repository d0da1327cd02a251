// A recording on disk: the items of format.hpp in one zstd stream. The writer flushes on
// request so that a reader sees everything written up to the flush even if the writer dies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "record/format.hpp"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace ladderscope::record {

// Fast enough that the writer thread keeps up with a flood. Measured on a busy relay-sim
// market flushed every second: level 3 gains nothing over 1, level 6 about 15 % for more CPU.
inline constexpr int compression_level = 1;

class FileWriter {
 public:
  // Creates (truncates) `path` and writes the header. Fails with the system's reason.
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

  std::FILE* file_ = nullptr;
  ZSTD_CCtx_s* context_ = nullptr;
  std::string path_;
  std::vector<std::uint8_t> encoded_;     // items not yet handed to the compressor
  std::vector<std::uint8_t> compressed_;  // the compressor's output buffer
};

class FileReader {
 public:
  // Opens `path` and reads its header: an error for a missing file, a file that is not a
  // recording, or a recording of a newer format version.
  static Result<FileReader> open(const std::string& path);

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

 private:
  FileReader() = default;
  // Makes at least `bytes` decompressed bytes available if the file has them.
  Status fill(std::size_t bytes);
  std::span<const std::uint8_t> available() const;
  Result<std::size_t> next_size();

  std::FILE* file_ = nullptr;
  ZSTD_DCtx_s* context_ = nullptr;
  Header header_;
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
