#pragma once

#include <optional>
#include <string>

#include "term/buffer.hpp"
#include "term/color_depth.hpp"
#include "term/style.hpp"

namespace ladderscope::term {

// Turns successive frames into the ANSI bytes that update the screen from one to the next.
// It keeps the last frame it encoded and sends only the cells that differ: the cursor is
// positioned (CUP) only when the next changed cell is not the one just after the last cell
// written, and SGR is sent only when the style changes. The first frame, a frame of another
// size, and the frame after invalidate() clear the screen and send every non-blank cell.
// Pure: no I/O, so every byte it produces can be checked in tests.
class FrameEncoder {
 public:
  // The bytes for `next` (empty when nothing changed). Valid until the next call.
  const std::string& encode(const Buffer& next);

  // The next frame is sent whole, e.g. after something else wrote to the screen.
  void invalidate() { full_redraw_ = true; }

  // How 24-bit colours are sent: as they are, as the nearest palette entry or basic colour,
  // or not at all (the terminal's default). Named colours are sent the same at every depth.
  void set_color_depth(ColorDepth depth) {
    depth_ = depth;
    invalidate();
  }
  ColorDepth color_depth() const { return depth_; }

 private:
  struct Cursor {
    int x = 0;
    int y = 0;
  };

  void move_to(int x, int y);
  void set_style(Style style);
  // Appends the SGR parameters of one colour, foreground or background, through `add`.
  template <class Add>
  void add_color(Color color, bool background, Add add) const;

  Buffer previous_;
  bool full_redraw_ = true;
  std::string out_;
  // What the terminal is known to be in; unknown cursor after writing the last column,
  // where terminals differ on the pending wrap.
  std::optional<Cursor> cursor_;
  Style style_{};
  ColorDepth depth_ = ColorDepth::Basic16;
};

// The SGR foreground code of a colour: 39 for Reset, 37 Gray, 97 White, 90 DarkGray, ...
int sgr_code(Color color);

}  // namespace ladderscope::term
