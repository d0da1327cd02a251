/*
 * Stores a recording as a run of zstd frames and reads it back item by item. Outgoing items gather
 * in encoded_, pass through compress_items, which splits frames before segments, and reach a stdio
 * stream. Incoming bytes go the other way: fill reads and decompresses them into output_,
 * next_size measures the item in front, and next decodes it. Every step past decompressed bytes
 * moves output_at_ and consumed_ by the same amount, which keeps offsets exact. The frame starts
 * that fill notes on the way let another reader of the same OpenFile begin there.
 */
#include "record/recording_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ladderscope::record {
namespace {

Error system_error(const std::string& what, const std::string& path) {
  // Reads errno while building the message, so callers make the error before close() can overwrite
  // errno.
  return Error(what + " " + path + ": " + std::strerror(errno));
}

Error not_regular(const std::string& path) {
  return Error(path + " is not a regular file");
}

// Hand the compressor this much at a time; items are small.
constexpr std::size_t encode_batch_bytes = 64 * 1024;
constexpr std::size_t read_chunk_bytes = 64 * 1024;
// Frame starts remembered ahead of the reader: only a reader that indexes asks for them, and
// losing the oldest only costs a later replay a longer way in.
constexpr std::size_t max_frame_starts = 1024;

bool is_segment_at(std::span<const std::uint8_t> items, std::size_t at) {
  // The writer packs a segment as a 4-field array whose kind, 0, comes first.
  return items.size() - at >= 6 && items[at + 4] == 0x94 && items[at + 5] == 0x00;
}

// The prefix is little-endian and doesn't count itself: bytes 05 01 00 00 give 261, so the item
// takes 265 bytes. The caller makes sure that four bytes are there.
std::size_t item_length_at(std::span<const std::uint8_t> items, std::size_t at) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length |= std::uint32_t{items[at + i]} << (8 * i);
  return 4 + std::size_t{length};
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

Result<FileWriter> FileWriter::create(const std::string& path, const Header& header) {
  FileWriter writer;
  writer.path_ = path;
  // Not truncated on open: only a regular file may be emptied. O_NONBLOCK keeps a FIFO without
  // a reader from holding the start-up; it is refused below anyway.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return Error(path + " is a symbolic link; recordings never follow one");
    if (errno == ENXIO || errno == EISDIR) return not_regular(path);  // ENXIO: a FIFO unread
    return system_error("cannot record to", path);
  }
  struct stat status {};
  // Checks the open descriptor, not the path, so the file examined is the very one emptied below.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return not_regular(path);
  }
  // F_SETFL with 0 takes O_NONBLOCK off again, which was wanted only for the open.
  if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
    Error failed = system_error("cannot record to", path);
    ::close(fd);
    return failed;
  }
  // On success the stream owns the descriptor and the writer's destructor closes both. Up to here
  // each failure has to close fd itself.
  writer.file_ = ::fdopen(fd, "wb");
  if (!writer.file_) {
    Error failed = system_error("cannot record to", path);
    ::close(fd);
    return failed;
  }
  writer.context_ = ZSTD_createCCtx();
  if (!writer.context_) return Error("cannot record to " + path + ": out of memory");
  ZSTD_CCtx_setParameter(writer.context_, ZSTD_c_compressionLevel, compression_level);
  // Each finished frame then carries a checksum of its content, which the decompressor verifies.
  ZSTD_CCtx_setParameter(writer.context_, ZSTD_c_checksumFlag, 1);
  writer.compressed_.resize(ZSTD_CStreamOutSize());
  // In a block of its own, so that a file cut short still has its header; it reaches the disk
  // at the first flush, like any item, and a full disk shows up as a failed write.
  append_header(writer.encoded_, header);
  // This also sets frame_used_, so the first segment opens a frame of its own instead of sharing
  // the header's.
  if (Status compressed = writer.compress(ZSTD_e_flush); !compressed) return compressed.error();
  return writer;
}

// The raw pointers are exchanged for null so that the source's destructor releases nothing. A new
// member must be added to this list, or a move silently resets it to its default.
FileWriter::FileWriter(FileWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      frame_used_(other.frame_used_),
      context_(std::exchange(other.context_, nullptr)),
      path_(std::move(other.path_)),
      encoded_(std::move(other.encoded_)),
      compressed_(std::move(other.compressed_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    // Releases the old stream and context, then builds anew in the same storage. The constructor
    // is noexcept, so the object can't be left destroyed halfway; without the self-check the
    // source would be gone before it was moved from.
    this->~FileWriter();
    new (this) FileWriter(std::move(other));
  }
  return *this;
}

// Ends no frame and doesn't compress what encoded_ still holds: only finish() does both.
FileWriter::~FileWriter() {
  if (context_) ZSTD_freeCCtx(context_);
  if (file_) std::fclose(file_);
}

// Calls the compressor until the directive is satisfied, writing out each bufferful, since one
// call may fill compressed_ before the input is used up.
Status FileWriter::compress(std::span<const std::uint8_t> bytes, int directive) {
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  for (;;) {
    ZSTD_outBuffer output{compressed_.data(), compressed_.size(), 0};
    const std::size_t left =
        ZSTD_compressStream2(context_, &output, &input, static_cast<ZSTD_EndDirective>(directive));
    if (ZSTD_isError(left))
      return Error(std::string("compression failed: ") + ZSTD_getErrorName(left));
    if (output.pos > 0 && std::fwrite(compressed_.data(), 1, output.pos, file_) != output.pos) {
      return system_error("cannot write", path_);
    }
    const bool consumed = input.pos == input.size;
    // To continue, it is enough that the input was taken; the compressor may keep bytes back. A
    // flush or an end also needs `left` to be 0, as it tells how much is still held inside the
    // context.
    if (directive == ZSTD_e_continue ? consumed : (consumed && left == 0)) break;
  }
  if (!bytes.empty()) frame_used_ = true;
  if (directive == ZSTD_e_end) frame_used_ = false;
  return {};
}

// Walks whole items by their length prefixes and cuts before each segment. With a 10-byte item, a
// 20-byte segment and an 8-byte item, bytes 0 to 9 finish the open frame and bytes 10 to 37 go
// into a new one. A partial item would carry `at` past the end, where the unsigned size check no
// longer stops the loop.
Status FileWriter::compress_items(std::span<const std::uint8_t> items, int directive) {
  std::size_t start = 0;
  for (std::size_t at = 0; items.size() - at >= 4; at += item_length_at(items, at)) {
    if (!is_segment_at(items, at)) continue;
    if (Status done = compress(items.subspan(start, at - start), ZSTD_e_continue); !done) {
      return done;
    }
    // Ending a frame that holds nothing would put an empty frame into the file.
    if (frame_used_) {
      if (Status ended = compress({}, ZSTD_e_end); !ended) return ended;
    }
    start = at;
  }
  // Only the tail gets the caller's directive. It is passed on even when the tail is empty, so a
  // flush or an end still takes effect with no items pending.
  return compress(items.subspan(start), directive);
}

Status FileWriter::compress(int directive) {
  Status done = compress_items(encoded_, directive);
  // Emptied after a failure too, so that a later call can't send the same items twice.
  encoded_.clear();
  return done;
}

Status FileWriter::write(const Item& item) {
  if (!file_) return Error("the recording is closed");
  append_item(encoded_, item);
  // Small items wait here in memory until 64 KiB have gathered or another call pushes them on.
  if (encoded_.size() < encode_batch_bytes) return {};
  return compress(ZSTD_e_continue);
}

Status FileWriter::write_encoded(std::span<const std::uint8_t> items) {
  if (!file_) return Error("the recording is closed");
  // Items left from write() go first, or the file would hold them out of order.
  if (!encoded_.empty()) {
    if (Status done = compress(ZSTD_e_continue); !done) return done;
  }
  return compress_items(items, ZSTD_e_continue);
}

Status FileWriter::flush() {
  if (!file_) return Error("the recording is closed");
  // Two buffers are emptied in turn: the compressor's into the stream, then the stream's into the
  // system, where the bytes outlive this process.
  if (Status done = compress(ZSTD_e_flush); !done) return done;
  if (std::fflush(file_) != 0) return system_error("cannot write", path_);
  return {};
}

Status FileWriter::finish() {
  // A second call is a harmless success, because the first one leaves file_ null.
  if (!file_) return {};
  Status done = compress(ZSTD_e_end);
  if (done && std::fflush(file_) != 0) done = system_error("cannot write", path_);
  // Cleared before closing, so the destructor can't close the stream again and later writes are
  // refused. The stream is closed even when compression failed, and the first error is the one
  // returned.
  std::FILE* file = std::exchange(file_, nullptr);
  if (std::fclose(file) != 0 && done) done = system_error("cannot write", path_);
  return done;
}

// Both file offsets begin at the compressed position and consumed_ at the decompressed one, so
// offset() counts from the start of the recording wherever the reader begins. `from` must name a
// frame start, as zstd can't begin inside a frame.
Result<FileReader> FileReader::start(std::shared_ptr<const OpenFile> file, Restart from) {
  FileReader reader;
  reader.file_ = std::move(file);
  reader.read_at_ = from.compressed;
  reader.input_offset_ = from.compressed;
  reader.consumed_ = from.decompressed;
  reader.context_ = ZSTD_createDCtx();
  if (!reader.context_) return Error("cannot read " + reader.file_->path + ": out of memory");
  ZSTD_DCtx_setParameter(reader.context_, ZSTD_d_windowLogMax, max_window_log);
  return reader;
}

// No header is decoded on this path, so header() of such a reader is a default one.
Result<FileReader> FileReader::resume(std::shared_ptr<const OpenFile> file, Restart from) {
  return start(std::move(file), from);
}

Result<FileReader> FileReader::open(const std::string& path) {
  // Without O_NONBLOCK a FIFO would hold the open until a writer came.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return system_error("cannot read", path);
  // The descriptor belongs to the OpenFile from here on, so the early returns below need no
  // close().
  auto file = std::make_shared<const OpenFile>(fd, path);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return not_regular(path);
  auto started = start(std::move(file), Restart{});
  if (!started) return started.error();
  FileReader reader = std::move(*started);
  const Error foreign(path + " is not a recording of this program");
  // The first bytes must be a zstd frame: anything else is not ours.
  if (Status filled = reader.fill(1); !filled) {
    if (reader.window_too_large_) return Error(path + " is " + filled.error().text());
    return foreign;
  }
  // Decodes from what is available and asks for at least one more byte each round. No growth means
  // that the file ended inside the header.
  for (;;) {
    auto header = decode_header(reader.available());
    if (auto* decoded = std::get_if<Decoded<Header>>(&header)) {
      reader.header_ = std::move(decoded->value);
      reader.output_at_ += decoded->consumed;
      reader.consumed_ += decoded->consumed;
      return reader;
    }
    if (auto* error = std::get_if<Error>(&header)) return Error(path + " is " + error->text());
    const std::size_t have = reader.available().size();
    if (Status filled = reader.fill(have + 1); !filled || reader.available().size() == have) {
      if (reader.window_too_large_) return Error(path + " is " + filled.error().text());
      return foreign;
    }
  }
}

// Only context_ needs the exchange; the other members are moved or copied. As in the writer, a
// member left out here would fall back to its default.
FileReader::FileReader(FileReader&& other) noexcept
    : file_(std::move(other.file_)),
      context_(std::exchange(other.context_, nullptr)),
      header_(std::move(other.header_)),
      read_at_(other.read_at_),
      input_offset_(other.input_offset_),
      consumed_(other.consumed_),
      frame_starts_(std::move(other.frame_starts_)),
      window_too_large_(other.window_too_large_),
      input_(std::move(other.input_)),
      input_at_(other.input_at_),
      output_(std::move(other.output_)),
      output_at_(other.output_at_),
      file_ended_(other.file_ended_),
      frame_ended_(other.frame_ended_),
      truncated_(other.truncated_),
      failed_(other.failed_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    this->~FileReader();
    new (this) FileReader(std::move(other));
  }
  return *this;
}

FileReader::~FileReader() {
  if (context_) ZSTD_freeDCtx(context_);
}

// The span points into output_, which fill may shift or reallocate, so take a new one after each
// fill.
std::span<const std::uint8_t> FileReader::available() const {
  return std::span<const std::uint8_t>(output_).subspan(output_at_);
}

// Reaching the end of the file is a success with fewer bytes than asked, so callers compare sizes
// before and after.
Status FileReader::fill(std::size_t bytes) {
  // Drops consumed bytes only once they make up half of the buffer, so no more is moved than is
  // freed. Of 100 bytes, 40 consumed stay where they are; at 50 the other 50 move to the front.
  if (output_at_ > 0 && output_at_ * 2 >= output_.size()) {
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(output_at_));
    output_at_ = 0;
  }
  while (available().size() < bytes) {
    if (input_at_ == input_.size()) {
      if (file_ended_) return {};
      input_.resize(read_chunk_bytes);
      ssize_t got = 0;
      do {
        // pread takes its own offset and leaves the descriptor's alone, so readers sharing one
        // OpenFile don't disturb each other.
        got = ::pread(file_->fd, input_.data(), input_.size(), static_cast<off_t>(read_at_));
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        input_.clear();
        input_at_ = 0;
        file_ended_ = true;
        return Error(std::string("read failed: ") + std::strerror(errno));
      }
      input_.resize(static_cast<std::size_t>(got));
      input_offset_ = read_at_;
      read_at_ += static_cast<std::uint64_t>(got);
      input_at_ = 0;
      if (got == 0) {
        file_ended_ = true;
        return {};
      }
    }
    ZSTD_inBuffer input{input_.data(), input_.size(), input_at_};
    const std::size_t start = output_.size();
    // Grows by the size zstd recommends for output, then shrinks to what was really produced.
    output_.resize(start + ZSTD_DStreamOutSize());
    ZSTD_outBuffer output{output_.data() + start, ZSTD_DStreamOutSize(), 0};
    const std::size_t hint = ZSTD_decompressStream(context_, &output, &input);
    output_.resize(start + output.pos);
    input_at_ = input.pos;
    if (ZSTD_isError(hint)) {
      if (ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge) {
        // Lets open() report the window instead of calling the file foreign.
        window_too_large_ = true;
        return Error("compressed with a window larger than " +
                     std::to_string((std::size_t{1} << max_window_log) >> 20) +
                     " MiB (zstd --long=" + std::to_string(max_window_log) +
                     " is the most this program reads)");
      }
      return Error(std::string("damaged data: ") + ZSTD_getErrorName(hint));
    }
    // zstd returns 0 exactly when a frame is completely decoded and flushed; any other value means
    // that more is to come.
    frame_ended_ = hint == 0;
    // Relies on input_at_ and output_ having been updated above. With a chunk from file offset
    // 65536 used up to byte 100, consumed_ at 5000 and 300 bytes unread, the next frame starts at
    // 65636 compressed and 5300 decompressed.
    if (frame_ended_) {
      // The next frame starts here; kept only while a later item may begin with it.
      const Restart next{input_offset_ + input_at_, consumed_ + available().size()};
      while (!frame_starts_.empty() && frame_starts_.front().decompressed < consumed_) {
        frame_starts_.pop_front();
      }
      if (!frame_starts_.empty() && frame_starts_.back().decompressed == next.decompressed) {
        frame_starts_.back() = next;  // empty frames between: the last one will do
      } else {
        frame_starts_.push_back(next);
      }
      if (frame_starts_.size() > max_frame_starts) frame_starts_.pop_front();
    }
  }
  return {};
}

// The deque ascends, so entries before `at` are dropped for good. With starts at 100, 250 and 400,
// asking for 250 finds it; asking for 300 next drops it and finds nothing, leaving 400. The frame
// the reader itself began in isn't listed, since entries come from frame ends.
std::optional<Restart> FileReader::restart_at(std::uint64_t at) {
  while (!frame_starts_.empty() && frame_starts_.front().decompressed < at) {
    frame_starts_.pop_front();
  }
  if (!frame_starts_.empty() && frame_starts_.front().decompressed == at) {
    return frame_starts_.front();
  }
  return std::nullopt;
}

// Returns the length of the item in front without consuming it, reading on as needed; 0 stands for
// the end of the file.
Result<std::size_t> FileReader::next_size() {
  for (;;) {
    auto size = item_size(available());
    if (auto* decoded = std::get_if<Decoded<std::size_t>>(&size)) return decoded->value;
    if (auto* error = std::get_if<Error>(&size)) return *error;
    const std::size_t have = available().size();
    if (Status filled = fill(have + 1); !filled) return filled.error();
    if (available().size() == have) {  // the file ended
      // Leftover bytes are part of an item, and an open frame means its end was never written. A
      // recorder killed just after a flush leaves no such bytes but does leave the frame open.
      truncated_ = have > 0 || !frame_ended_;
      return std::size_t{0};
    }
  }
}

Status FileReader::skip_to(std::uint64_t target) {
  while (consumed_ < target) {
    auto size = next_size();
    if (!size) return size.error();
    // Size 0 is the end of the file. With 20 bytes to go, an item of 30 would cross the target.
    if (*size == 0 || *size > target - consumed_) {
      return Error("the recording changed since it was opened");
    }
    output_at_ += *size;
    consumed_ += *size;
  }
  // The loop never steps over the target, so this catches a reader that was already past it.
  if (consumed_ != target) return Error("the recording changed since it was opened");
  return {};
}

Result<std::optional<Item>> FileReader::next() {
  // After an error each later call looks like the end of the file.
  if (failed_) return std::optional<Item>();
  auto size = next_size();
  if (!size) {
    failed_ = true;
    return size.error();
  }
  if (*size == 0) return std::optional<Item>();
  auto item = decode_item(available().first(*size));
  if (auto* error = std::get_if<Error>(&item)) {
    failed_ = true;
    return *error;
  }
  // Moves on only after the item decoded, so offset() still names a damaged item.
  output_at_ += *size;
  consumed_ += *size;
  return std::optional<Item>(std::move(std::get<Decoded<Item>>(item).value));
}

}  // namespace ladderscope::record
