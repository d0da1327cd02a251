#include "record/recording_file.hpp"

#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ladderscope::record {
namespace {

Error system_error(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// Hand the compressor this much at a time; items are small.
constexpr std::size_t encode_batch_bytes = 64 * 1024;
constexpr std::size_t read_chunk_bytes = 64 * 1024;

}  // namespace

Result<FileWriter> FileWriter::create(const std::string& path, const Header& header) {
  FileWriter writer;
  writer.path_ = path;
  writer.file_ = std::fopen(path.c_str(), "wbe");
  if (!writer.file_) return system_error("cannot record to", path);
  writer.context_ = ZSTD_createCCtx();
  if (!writer.context_) return Error("cannot record to " + path + ": out of memory");
  ZSTD_CCtx_setParameter(writer.context_, ZSTD_c_compressionLevel, compression_level);
  ZSTD_CCtx_setParameter(writer.context_, ZSTD_c_checksumFlag, 1);
  writer.compressed_.resize(ZSTD_CStreamOutSize());
  // In a block of its own, so that a file cut short still has its header; it reaches the disk
  // at the first flush, like any item, and a full disk shows up as a failed write.
  append_header(writer.encoded_, header);
  if (Status compressed = writer.compress(ZSTD_e_flush); !compressed) return compressed.error();
  return writer;
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      path_(std::move(other.path_)),
      encoded_(std::move(other.encoded_)),
      compressed_(std::move(other.compressed_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    this->~FileWriter();
    new (this) FileWriter(std::move(other));
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (context_) ZSTD_freeCCtx(context_);
  if (file_) std::fclose(file_);
}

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
    if (directive == ZSTD_e_continue ? consumed : (consumed && left == 0)) break;
  }
  return {};
}

Status FileWriter::compress(int directive) {
  Status done = compress(encoded_, directive);
  encoded_.clear();
  return done;
}

Status FileWriter::write(const Item& item) {
  if (!file_) return Error("the recording is closed");
  append_item(encoded_, item);
  if (encoded_.size() < encode_batch_bytes) return {};
  return compress(ZSTD_e_continue);
}

Status FileWriter::write_encoded(std::span<const std::uint8_t> items) {
  if (!file_) return Error("the recording is closed");
  if (!encoded_.empty()) {
    if (Status done = compress(ZSTD_e_continue); !done) return done;
  }
  return compress(items, ZSTD_e_continue);
}

Status FileWriter::flush() {
  if (!file_) return Error("the recording is closed");
  if (Status done = compress(ZSTD_e_flush); !done) return done;
  if (std::fflush(file_) != 0) return system_error("cannot write", path_);
  return {};
}

Status FileWriter::finish() {
  if (!file_) return {};
  Status done = compress(ZSTD_e_end);
  if (done && std::fflush(file_) != 0) done = system_error("cannot write", path_);
  std::FILE* file = std::exchange(file_, nullptr);
  if (std::fclose(file) != 0 && done) done = system_error("cannot write", path_);
  return done;
}

Result<FileReader> FileReader::open(const std::string& path) {
  FileReader reader;
  reader.file_ = std::fopen(path.c_str(), "rbe");
  if (!reader.file_) return system_error("cannot read", path);
  reader.context_ = ZSTD_createDCtx();
  if (!reader.context_) return Error("cannot read " + path + ": out of memory");
  const Error foreign(path + " is not a recording of this program");
  // The first bytes must be a zstd frame: anything else is not ours.
  if (Status filled = reader.fill(1); !filled) return foreign;
  for (;;) {
    auto header = decode_header(reader.available());
    if (auto* decoded = std::get_if<Decoded<Header>>(&header)) {
      reader.header_ = std::move(decoded->value);
      reader.output_at_ += decoded->consumed;
      return reader;
    }
    if (auto* error = std::get_if<Error>(&header)) return Error(path + " is " + error->text());
    const std::size_t have = reader.available().size();
    if (Status filled = reader.fill(have + 1); !filled || reader.available().size() == have) {
      return foreign;
    }
  }
}

FileReader::FileReader(FileReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      header_(std::move(other.header_)),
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
  if (file_) std::fclose(file_);
}

std::span<const std::uint8_t> FileReader::available() const {
  return std::span<const std::uint8_t>(output_).subspan(output_at_);
}

Status FileReader::fill(std::size_t bytes) {
  if (output_at_ > 0 && output_at_ * 2 >= output_.size()) {
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(output_at_));
    output_at_ = 0;
  }
  while (available().size() < bytes) {
    if (input_at_ == input_.size()) {
      if (file_ended_) return {};
      input_.resize(read_chunk_bytes);
      const std::size_t got = std::fread(input_.data(), 1, input_.size(), file_);
      input_.resize(got);
      input_at_ = 0;
      if (got == 0) {
        file_ended_ = true;
        if (std::ferror(file_)) return Error(std::string("read failed: ") + std::strerror(errno));
        return {};
      }
    }
    ZSTD_inBuffer input{input_.data(), input_.size(), input_at_};
    const std::size_t start = output_.size();
    output_.resize(start + ZSTD_DStreamOutSize());
    ZSTD_outBuffer output{output_.data() + start, ZSTD_DStreamOutSize(), 0};
    const std::size_t hint = ZSTD_decompressStream(context_, &output, &input);
    output_.resize(start + output.pos);
    input_at_ = input.pos;
    if (ZSTD_isError(hint)) return Error(std::string("damaged data: ") + ZSTD_getErrorName(hint));
    frame_ended_ = hint == 0;
  }
  return {};
}

Result<std::size_t> FileReader::next_size() {
  for (;;) {
    auto size = item_size(available());
    if (auto* decoded = std::get_if<Decoded<std::size_t>>(&size)) return decoded->value;
    if (auto* error = std::get_if<Error>(&size)) return *error;
    const std::size_t have = available().size();
    if (Status filled = fill(have + 1); !filled) return filled.error();
    if (available().size() == have) {  // the file ended
      truncated_ = have > 0 || !frame_ended_;
      return std::size_t{0};
    }
  }
}

Result<std::optional<Item>> FileReader::next() {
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
  output_at_ += *size;
  return std::optional<Item>(std::move(std::get<Decoded<Item>>(item).value));
}

}  // namespace ladderscope::record
