#pragma once

#include <utility>

#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace ladderscope::term {

// A box drawn with single-line box-drawing characters on all four sides, with an optional
// title in the top border (left-aligned, after the corner) and an optional title in the
// bottom border (right-aligned, before the corner). Titles keep their own span styles and
// are cut at the inner edge of the right corner.
//
//   Block().title(Line(" Price ", bold(Color::White))).border_style(fg(Color::Gray))
//       .render(area, buffer);
class Block {
 public:
  Block& title(Line title) {
    title_ = std::move(title);
    return *this;
  }
  Block& bottom_title(Line title) {
    bottom_title_ = std::move(title);
    return *this;
  }
  Block& border_style(Style style) {
    border_style_ = style;
    return *this;
  }

  void render(const Rect& area, Buffer& buffer) const;

  // The area inside the borders (empty when `area` is 2 cells or less in either direction).
  static Rect inner(const Rect& area);

 private:
  Line title_;
  Line bottom_title_;
  Style border_style_{};
};

}  // namespace ladderscope::term
