#pragma once

#include <vector>

#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "term/text.hpp"

namespace ladderscope::term {

// Lines of styled spans, one per screen line from the area's top, with no wrapping and no
// scrolling: a line is cut at the area's right edge and lines past its bottom are not drawn.
// Cells the lines do not reach are left as they were.
struct Paragraph {
  std::vector<Line> lines;

  void render(const Rect& area, Buffer& buffer) const;
};

}  // namespace ladderscope::term
