#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "market/book.hpp"
#include "term/buffer.hpp"
#include "term/style.hpp"

namespace ladderscope::tui::testing {

// A stretch of a screen line drawn in one style: what a render test compares, so that a
// wrong colour shows next to the text it belongs to.
struct Styled {
  std::string text;
  term::Style style;
  bool operator==(const Styled&) const = default;
};

inline const char* color_name(term::Color color) {
  switch (color) {
    case term::Color::Reset:
      return "Reset";
    case term::Color::Gray:
      return "Gray";
    case term::Color::White:
      return "White";
    case term::Color::DarkGray:
      return "DarkGray";
    case term::Color::Green:
      return "Green";
    case term::Color::Red:
      return "Red";
    case term::Color::Yellow:
      return "Yellow";
    case term::Color::Cyan:
      return "Cyan";
    case term::Color::Magenta:
      return "Magenta";
    case term::Color::Blue:
      return "Blue";
    case term::Color::Black:
      return "Black";
  }
  return "?";
}

inline void PrintTo(const Styled& run, std::ostream* os) {
  *os << '{' << '"' << run.text << "\" " << color_name(run.style.fg)
      << (run.style.bold ? " bold" : "") << (run.style.dim ? " dim" : "")
      << (run.style.reverse ? " reverse" : "") << '}';
}

// The runs of line `y` between columns `from` and `to` (exclusive; the line's end by default),
// with the trailing unstyled blanks left off.
inline std::vector<Styled> runs(const term::Buffer& buffer, int y, int from = 0, int to = -1) {
  if (to < 0) to = buffer.width();
  while (to > from && buffer.at(to - 1, y).symbol() == " " &&
         buffer.style_at(to - 1, y) == term::Style{})
    --to;
  std::vector<Styled> out;
  for (int x = from; x < to; ++x) {
    const auto& cell = buffer.at(x, y);
    if (out.empty() || !(out.back().style == cell.style())) out.push_back({"", cell.style()});
    out.back().text += cell.symbol();
  }
  return out;
}

// The text of line `y` between columns `from` and `to`, trailing blanks dropped.
inline std::string text(const term::Buffer& buffer, int y, int from = 0, int to = -1) {
  if (to < 0) to = buffer.width();
  std::string out;
  for (int x = from; x < to; ++x) out += buffer.at(x, y).symbol();
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The inner lines of a bordered panel filling the buffer, borders and trailing blanks left off.
inline std::vector<std::string> inner_lines(const term::Buffer& buffer) {
  std::vector<std::string> out;
  for (int y = 1; y + 1 < buffer.height(); ++y)
    out.push_back(text(buffer, y, 1, buffer.width() - 1));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

inline std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

inline DepthUpdate row(Side side, std::int32_t position, double price, std::int64_t size,
                       std::string maker = "") {
  return DepthUpdate{position, std::move(maker), Operation::Insert, side, price, size};
}

}  // namespace ladderscope::tui::testing
