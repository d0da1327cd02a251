#include "term/frame_encoder.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace ladderscope::term {

int sgr_code(Color color) {
  switch (color) {
    case Color::Reset:
      return 39;
    case Color::Gray:
      return 37;
    case Color::White:
      return 97;
    case Color::DarkGray:
      return 90;
    case Color::Green:
      return 32;
    case Color::Red:
      return 31;
    case Color::Yellow:
      return 33;
    case Color::Cyan:
      return 36;
    case Color::Magenta:
      return 35;
    case Color::Blue:
      return 34;
    case Color::Black:
      return 30;
  }
  return 39;
}

const std::string& FrameEncoder::encode(const Buffer& next) {
  out_.clear();
  const bool full =
      full_redraw_ || next.width() != previous_.width() || next.height() != previous_.height();
  if (full) {
    // Reset the attributes first so that the clear leaves default-styled blanks, which is
    // what a blank Buffer holds: only the other cells need sending.
    out_ += "\x1b[0m\x1b[2J";
    style_ = Style{};
    cursor_.reset();
    previous_.resize(next.width(), next.height());
    full_redraw_ = false;
  }
  for (int y = 0; y < next.height(); ++y) {
    for (int x = 0; x < next.width(); ++x) {
      const Cell& cell = next.at(x, y);
      if (cell == previous_.at(x, y)) continue;
      move_to(x, y);
      set_style(cell.style());
      out_ += cell.symbol();
      cursor_ = x + 1 < next.width() ? std::optional<Cursor>(Cursor{x + 1, y}) : std::nullopt;
    }
  }
  // Leave the terminal in its default style between frames, so that nothing written by
  // anyone else (or the shell after we exit) inherits a colour.
  if (style_ != Style{}) {
    out_ += "\x1b[0m";
    style_ = Style{};
  }
  previous_ = next;
  return out_;
}

namespace {

// The decimal text of 0 to 255, which covers every SGR parameter and most cursor positions:
// a colour's parameters are a table lookup each rather than a conversion.
struct SmallNumber {
  std::array<char, 4> digits{};
  std::uint8_t length = 0;
};
constexpr std::array<SmallNumber, 256> small_numbers = [] {
  std::array<SmallNumber, 256> numbers{};
  for (int n = 0; n < 256; ++n) {
    SmallNumber& number = numbers[static_cast<std::size_t>(n)];
    if (n >= 100) number.digits[number.length++] = static_cast<char>('0' + n / 100);
    if (n >= 10) number.digits[number.length++] = static_cast<char>('0' + n / 10 % 10);
    number.digits[number.length++] = static_cast<char>('0' + n % 10);
  }
  return numbers;
}();

// Room for any int's digits and sign.
constexpr std::size_t max_number_length = 11;

// Writes `number` at `at` (which has room for max_number_length chars); returns the end.
char* write_number(char* at, int number) {
  if (static_cast<unsigned>(number) < small_numbers.size()) {
    const SmallNumber& small = small_numbers[static_cast<std::size_t>(number)];
    std::memcpy(at, small.digits.data(), small.digits.size());
    return at + small.length;
  }
  return std::to_chars(at, at + max_number_length, number).ptr;
}

}  // namespace

void FrameEncoder::move_to(int x, int y) {
  if (cursor_ && cursor_->x == x && cursor_->y == y) return;
  std::array<char, 2 * max_number_length + 4> text;
  char* end = text.data();
  *end++ = '\x1b';
  *end++ = '[';
  end = write_number(end, y + 1);
  *end++ = ';';
  end = write_number(end, x + 1);
  *end++ = 'H';
  out_.append(text.data(), end);
}

template <class Add>
void FrameEncoder::add_color(Color color, bool background, Add add) const {
  const int shift = background ? 10 : 0;
  if (!is_rgb(color)) {
    add(sgr_code(color) + shift);
    return;
  }
  const RgbColor rgb = rgb_of(color);
  switch (depth_) {
    case ColorDepth::TrueColor:
      add(38 + shift);
      add(2);
      add(rgb.r);
      add(rgb.g);
      add(rgb.b);
      return;
    case ColorDepth::Palette256:
      add(38 + shift);
      add(5);
      add(palette_index(rgb));
      return;
    case ColorDepth::Basic16:
      add(basic_code(rgb) + shift);
      return;
    case ColorDepth::Shades:
      add(39 + shift);
      return;
  }
}

void FrameEncoder::set_style(Style style) {
  if (style == style_) return;
  // At most 13 parameters (22, 1, 2, five per colour, 7), each with its separator: the whole
  // sequence is built here and appended once.
  std::array<char, 13 * (max_number_length + 1) + 3> text;
  char* end = text.data();
  *end++ = '\x1b';
  *end++ = '[';
  char separator = '\0';
  const auto add = [&](int code) {
    if (separator) *end++ = separator;
    separator = ';';
    end = write_number(end, code);
  };
  // 22 ends bold and dim alike: the one that stays is set again after it.
  if ((style_.bold && !style.bold) || (style_.dim && !style.dim)) {
    add(22);
    if (style.bold) add(1);
    if (style.dim) add(2);
  } else {
    if (style.bold && !style_.bold) add(1);
    if (style.dim && !style_.dim) add(2);
  }
  if (style.fg != style_.fg) add_color(style.fg, false, add);
  if (style.reverse != style_.reverse) add(style.reverse ? 7 : 27);
  if (style.bg != style_.bg) add_color(style.bg, true, add);
  *end++ = 'm';
  out_.append(text.data(), end);
  style_ = style;
}

}  // namespace ladderscope::term
