/*
 * Turns field values into length-prefixed bytes and back. On the way out, FieldWriter appends each
 * value with a closing NUL and frame() puts the length in front. On the way in, room() and
 * filled() alternate on a FrameCutter until one payload is complete; FieldReader then takes fields
 * off the front of it, so reads must follow the order of the message layout. Bad input makes
 * FieldReader throw MalformedMessage, while parse_integer and parse_double return nullopt.
 */
#include "tws/fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace ladderscope::tws {

std::string frame(std::string_view payload) {
  // The length counts the payload alone, without the prefix: 300 bytes give 00 00 01 2C.
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(4 + payload.size());
  out.push_back(static_cast<char>((length >> 24) & 0xFF));
  out.push_back(static_cast<char>((length >> 16) & 0xFF));
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
  out.append(payload);
  return out;
}

std::uint32_t read_length_prefix(const unsigned char prefix[4]) {
  return (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
         (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
}

std::span<char> FrameCutter::room() {
  if (bad_length_) return {};
  if (prefix_filled_ < sizeof(prefix_)) {
    return {reinterpret_cast<char*>(prefix_) + prefix_filled_, sizeof(prefix_) - prefix_filled_};
  }
  if (taken_ == length_) return {};
  // Grows only when the room handed out earlier is used up: a length of 100000 gives 65536 bytes,
  // then 34464. The resize may move the buffer, so a span from an earlier room() must not be kept.
  if (payload_.size() == taken_) {
    constexpr std::size_t chunk_size = 64 * 1024;
    payload_.resize(taken_ + std::min(length_ - taken_, chunk_size));
  }
  return {payload_.data() + taken_, payload_.size() - taken_};
}

void FrameCutter::filled(std::size_t count) {
  // room() never offers prefix and payload bytes together, so one call here counts towards just
  // one of them.
  if (prefix_filled_ < sizeof(prefix_)) {
    prefix_filled_ += count;
    if (prefix_filled_ < sizeof(prefix_)) return;
    const std::uint32_t length = read_length_prefix(prefix_);
    bad_length_ = length == 0 || length > max_frame_length;
    length_ = length;
    return;
  }
  taken_ += count;
}

std::size_t FrameCutter::feed(std::string_view bytes) {
  std::size_t used = 0;
  // Stops at the end of the frame even if bytes are left over; the returned count tells the caller
  // where the next frame starts.
  for (auto space = room(); !space.empty() && used < bytes.size(); space = room()) {
    const std::size_t count = std::min(space.size(), bytes.size() - used);
    std::copy_n(bytes.data() + used, count, space.data());
    filled(count);
    used += count;
  }
  return used;
}

FieldWriter& FieldWriter::add(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool printable = byte >= 0x20 && byte < 0x7F;
    // A NUL inside the text is refused too, as it would split the field in two. The flag is never
    // set back, so one bad field spoils the whole payload.
    if (!printable && c != '\t' && c != '\r' && c != '\n') valid_ = false;
  }
  payload_.append(text);
  payload_.push_back('\0');
  return *this;
}

FieldWriter& FieldWriter::add(std::int64_t number) {
  std::array<char, 24> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number).ptr;
  return add(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

FieldWriter& FieldWriter::add(double number) {
  // to_chars would write "inf" here.
  if (std::isinf(number) && number > 0) return add(std::string_view("Infinity"));
  std::array<char, 32> buffer{};
  // Shortest text that reads back exactly; "." regardless of locale.
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number).ptr;
  return add(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
}

FieldReader::FieldReader(std::string_view payload) : rest_(payload) {}

std::string_view FieldReader::text() {
  const auto end = rest_.find('\0');
  // A payload always ends with NUL; text after the last NUL is a truncated field.
  if (end == std::string_view::npos) throw MalformedMessage("message ends before a field");
  // The view points into the payload and lives no longer than it does. Two NULs in a row give an
  // empty field, not an error.
  const std::string_view field = rest_.substr(0, end);
  rest_.remove_prefix(end + 1);
  return field;
}

std::int64_t FieldReader::integer() {
  const std::string_view field = text();
  const auto value = parse_integer(field);
  if (!value) throw MalformedMessage("not an integer: \"" + std::string(field) + "\"");
  return *value;
}

double FieldReader::number() {
  const std::string_view field = text();
  const auto value = parse_double(field);
  if (!value) throw MalformedMessage("not a number: \"" + std::string(field) + "\"");
  return *value;
}

double FieldReader::decimal() {
  const std::string_view field = text();
  // Compared as text before parsing, so an unset size becomes NaN and stays distinct from a real
  // "0". number() would read the empty field as 0.
  if (field.empty() || field == "2147483647" || field == "9223372036854775807" ||
      field == "1.7976931348623157E308") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const auto value = parse_double(field);
  if (!value) throw MalformedMessage("not a size: \"" + std::string(field) + "\"");
  return *value;
}

void FieldReader::skip(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) (void)text();
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  if (text.empty()) return 0;
  std::int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes a leading minus but not a plus.
  if (*first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // Trailing characters ("12x") and values beyond 64 bits are both refused.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return 0.0;
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double value = 0.0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large a magnitude reads as an infinity, too small as zero, like atof.
    const bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                      text.find("-", text.find_first_of("eE")) != std::string_view::npos;
    // from_chars leaves value untouched when out of range, so sign and result come from the text:
    // "-1e400" gives minus infinity, "1e-400" gives 0.
    const bool negative = text.front() == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Reached by a lone "+": nothing is left to parse, so end equals last and only the error code
  // shows the failure.
  if (error != std::errc()) return std::nullopt;
  return value;
}

}  // namespace ladderscope::tws
