// Fields and frames of the TWS API socket protocol: every message is a 4-byte big-endian length
// followed by NUL-terminated text fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ladderscope::tws {

// IB's own clients refuse frames above this; a larger declared length means a broken stream,
// and bounding it keeps a peer from making us allocate whatever it claims.
inline constexpr std::uint32_t max_frame_length = 0xFFFFFF;

// The 4-byte length prefix followed by `payload`.
std::string frame(std::string_view payload);

// The payload length a 4-byte prefix declares.
std::uint32_t read_length_prefix(const unsigned char prefix[4]);

// Cuts one frame off a byte stream: the length prefix, then the payload. A declared length of 0
// or above the bound is refused before any of the payload is taken. The payload grows with the
// bytes that arrive, so a peer that declares a large frame and sends little costs little.
class FrameCutter {
 public:
  // Where the next bytes of the frame go: the rest of the prefix, or up to 64 KiB of payload.
  // Empty once the frame is whole or refused.
  std::span<char> room();
  // The first `count` bytes of room() were filled.
  void filled(std::size_t count);
  // Takes from `bytes` what the frame still needs; returns how many bytes were taken.
  std::size_t feed(std::string_view bytes);

  bool bad_length() const { return bad_length_; }
  bool whole() const {
    return prefix_filled_ == sizeof(prefix_) && !bad_length_ && taken_ == length_;
  }
  // The payload of a whole frame.
  std::string take_payload() { return std::move(payload_); }

 private:
  unsigned char prefix_[4] = {};
  std::size_t prefix_filled_ = 0;
  bool bad_length_ = false;
  std::size_t length_ = 0;
  std::size_t taken_ = 0;  // payload bytes filled; payload_ may already hold room beyond them
  std::string payload_;
};

// Builds one payload field by field. Texts outside printable ASCII (plus tab, CR and LF) make
// the payload invalid: TWS cannot take them, so such a request is never sent.
class FieldWriter {
 public:
  FieldWriter& add(std::string_view text);
  FieldWriter& add(const char* text) { return add(std::string_view(text)); }
  FieldWriter& add(const std::string& text) { return add(std::string_view(text)); }
  FieldWriter& add(std::int64_t number);
  FieldWriter& add(int number) { return add(static_cast<std::int64_t>(number)); }
  FieldWriter& add(bool flag) { return add(std::string_view(flag ? "1" : "0")); }
  FieldWriter& add(double number);

  bool valid() const { return valid_; }
  const std::string& payload() const { return payload_; }
  std::string framed() const { return frame(payload_); }

 private:
  std::string payload_;
  bool valid_ = true;
};

// A field that is missing or does not parse as its type.
class MalformedMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the fields of one payload in order. Numbers follow IB's decoders (an empty field is 0)
// but refuse text that is not a number at all; a read past the last field throws.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload);

  std::string_view text();
  std::int64_t integer();
  double number();
  // A size field: NaN when empty or one of IB's "unset" sentinels.
  double decimal();
  bool flag() { return integer() > 0; }
  void skip(std::size_t count = 1);
  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The number in `text` as IB's decoders read it; nullopt when it is not a number.
std::optional<std::int64_t> parse_integer(std::string_view text);
std::optional<double> parse_double(std::string_view text);

}  // namespace ladderscope::tws
