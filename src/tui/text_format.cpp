/*
 * Formats numbers for the panels and edits UTF-8 text for the prompts.
 */
#include "tui/text_format.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <cmath>

#include "term/utf8.hpp"

namespace ladderscope::tui {

// The limit is tested before rounding: 1.5 gives "1.50" and 0.5 gives "0.5000".
std::string price_text(double price) {
  return price >= 1.0 ? fmt::format("{:.2f}", price) : fmt::format("{:.4f}", price);
}

std::string signed_text(double value, int decimals) {
  // The magnitude after the sign, so that -0.0 reads "+0.00" and not "+-0.00".
  if (value >= 0.0) return fmt::format("+{:.{}f}", std::fabs(value), decimals);
  return fmt::format("{:.{}f}", value, decimals);
}

std::string volume_text(double volume) {
  if (volume >= 1'000'000.0) return fmt::format("{:.1f}M", volume / 1'000'000.0);
  if (volume >= 1'000.0) return fmt::format("{:.0f}K", volume / 1'000.0);
  return fmt::format("{:.0f}", volume);
}

std::string grouped_text(std::int64_t value) {
  const std::string digits = std::to_string(value);
  const std::size_t sign = value < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: in "-1500" that is before the 5.
    // The first test prevents "-,150".
    if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string_view trim(std::string_view text) {
  // Decode forwards, remembering where the last non-blank character ends.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = term::utf8::next(text, pos);
    if (u_isUWhiteSpace(static_cast<UChar32>(cp))) continue;
    // A begin equal to the size means no non-blank character has been seen yet.
    if (begin == text.size()) begin = start;
    end = pos;
  }
  // White space between words is kept. The result is a view into `text` and must not outlive it;
  // blank text gives an empty view.
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

// For "a€", four bytes, the cut moves from 3 to 1 and leaves "a". It stops at 0 even if no lead
// byte is found.
void pop_last_char(std::string& text) {
  if (text.empty()) return;
  std::size_t cut = text.size() - 1;
  // Step back over continuation bytes (10xxxxxx) to the character's lead byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

}  // namespace ladderscope::tui
