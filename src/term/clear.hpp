#pragma once

#include "term/buffer.hpp"
#include "term/rect.hpp"

namespace ladderscope::term {

// Blanks every cell of an area (space, default style), so that a pop-up drawn next shows
// nothing of what was beneath it.
struct Clear {
  void render(const Rect& area, Buffer& buffer) const { buffer.fill(area, Cell{}); }
};

}  // namespace ladderscope::term
