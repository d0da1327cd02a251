#include "term/frame_encoder.hpp"

#include <charconv>
#include <iterator>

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

void append_number(std::string& out, int number) {
  char digits[12];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  out.append(digits, end);
}

}  // namespace

void FrameEncoder::move_to(int x, int y) {
  if (cursor_ && cursor_->x == x && cursor_->y == y) return;
  out_ += "\x1b[";
  append_number(out_, y + 1);
  out_ += ';';
  append_number(out_, x + 1);
  out_ += 'H';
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
  out_ += "\x1b[";
  char separator = '\0';
  const auto add = [&](int code) {
    if (separator) out_ += separator;
    separator = ';';
    append_number(out_, code);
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
  out_ += 'm';
  style_ = style;
}

}  // namespace ladderscope::term
