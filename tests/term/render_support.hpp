#pragma once

#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/rect.hpp"

namespace ladderscope::term::testing {

// Renders `widget` into a blank width x height buffer over its whole area.
template <class Widget>
Buffer render(const Widget& widget, int width, int height) {
  Buffer buffer(width, height);
  widget.render(buffer.area(), buffer);
  return buffer;
}

using Lines = std::vector<std::string>;

}  // namespace ladderscope::term::testing
