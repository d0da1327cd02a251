#pragma once

#include <algorithm>

namespace ladderscope::term {

// A screen area in cells; (x, y) is the top-left cell, y grows downwards. A width or height
// of zero is an empty area that widgets draw nothing into.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int left() const { return x; }
  int top() const { return y; }
  int right() const { return x + width; }    // one past the last column
  int bottom() const { return y + height; }  // one past the last line
  bool empty() const { return width <= 0 || height <= 0; }

  // The part of this area that lies inside `other` (empty when they do not overlap).
  Rect intersection(const Rect& other) const {
    const int l = std::max(left(), other.left());
    const int t = std::max(top(), other.top());
    const int r = std::min(right(), other.right());
    const int b = std::min(bottom(), other.bottom());
    if (r <= l || b <= t) return Rect{l, t, 0, 0};
    return Rect{l, t, r - l, b - t};
  }

  bool operator==(const Rect&) const = default;
};

}  // namespace ladderscope::term
