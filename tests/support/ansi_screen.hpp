#pragma once

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "term/buffer.hpp"
#include "term/utf8.hpp"

namespace ladderscope::term::testing {

// A small model of a terminal that understands exactly what the frame encoder may send:
// CUP, SGR (0, 1, 2, 22, 7, 27, the named foreground codes), ED 2 and UTF-8 text. It throws on
// anything else, and on text written while the cursor position is unknown (after the last column,
// where terminals differ on wrapping), so a test replaying frames through it checks both the
// picture and the cursor bookkeeping.
class AnsiScreen {
 public:
  AnsiScreen(int width, int height) : screen_(width, height) {}

  void feed(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      if (bytes[pos] == '\x1b') {
        pos = control(bytes, pos);
        continue;
      }
      const char32_t cp = utf8::next(bytes, pos);
      if (!cursor_ || !screen_.contains(cursor_->first, cursor_->second))
        throw std::runtime_error("text written at an unknown cursor position");
      screen_.at(cursor_->first, cursor_->second) = Cell(cp, style_);
      if (++cursor_->first >= screen_.width()) cursor_.reset();
    }
  }

  const Buffer& screen() const { return screen_; }

 private:
  std::size_t control(std::string_view bytes, std::size_t pos) {
    if (pos + 1 >= bytes.size() || bytes[pos + 1] != '[') throw std::runtime_error("not CSI");
    std::size_t end = pos + 2;
    while (end < bytes.size() && (bytes[end] == ';' || (bytes[end] >= '0' && bytes[end] <= '9')))
      ++end;
    if (end >= bytes.size()) throw std::runtime_error("unterminated CSI");
    const std::string params(bytes.substr(pos + 2, end - pos - 2));
    switch (bytes[end]) {
      case 'H': {
        const auto semi = params.find(';');
        cursor_ = {std::stoi(params.substr(semi + 1)) - 1, std::stoi(params.substr(0, semi)) - 1};
        break;
      }
      case 'J':
        if (params != "2") throw std::runtime_error("unexpected ED " + params);
        screen_.reset();
        break;
      case 'm':
        sgr(params);
        break;
      default:
        throw std::runtime_error(std::string("unexpected CSI final ") + bytes[end]);
    }
    return end + 1;
  }

  void sgr(const std::string& params) {
    std::size_t start = 0;
    while (start <= params.size()) {
      const auto stop = std::min(params.find(';', start), params.size());
      const int code = std::stoi(params.substr(start, stop - start));
      start = stop + 1;
      if (code == 0)
        style_ = Style{};
      else if (code == 1)
        style_.bold = true;
      else if (code == 2)
        style_.dim = true;
      else if (code == 22)
        style_.bold = style_.dim = false;
      else if (code == 7 || code == 27)
        style_.reverse = code == 7;
      else
        style_.fg = color(code);
    }
  }

  static Color color(int code) {
    for (Color c :
         {Color::Reset, Color::Gray, Color::White, Color::DarkGray, Color::Green, Color::Red,
          Color::Yellow, Color::Cyan, Color::Magenta, Color::Blue, Color::Black})
      if (sgr_code_of(c) == code) return c;
    throw std::runtime_error("unexpected SGR " + std::to_string(code));
  }
  // Decoded with its own table rather than the encoder's, so that a wrong code is caught.
  static int sgr_code_of(Color c) {
    switch (c) {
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
    return -1;
  }

  Buffer screen_;
  std::optional<std::pair<int, int>> cursor_;  // column, line
  Style style_{};
};

}  // namespace ladderscope::term::testing
