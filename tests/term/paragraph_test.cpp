/*
 * Shows that a Paragraph puts each Line on a row of its own and cuts whatever does not fit,
 * without wrapping. The tests render into small buffers and compare the full grid, so drawing
 * outside the area would show.
 */
#include "term/paragraph.hpp"

#include <gtest/gtest.h>

#include "render_support.hpp"
#include "term/block.hpp"

namespace ladderscope::term {
namespace {

using testing::Lines;
using testing::render;

TEST(Paragraph, CutsLinesAtTheRightEdgeAndDropsLinesPastTheBottom) {
  const Paragraph paragraph{{
      Line("short"),
      Line{Span("12345", fg(Color::Green)), Span("6789", fg(Color::Red))},
      Line("never shown"),
  }};
  const Buffer buffer = render(paragraph, 7, 2);
  EXPECT_EQ(buffer.to_lines(), (Lines{"short  ", "1234567"}));
  EXPECT_EQ(buffer.style_at(4, 1), fg(Color::Green));
  EXPECT_EQ(buffer.style_at(5, 1), fg(Color::Red));
}

TEST(Paragraph, DoesNotWrapOrDrawOutsideItsArea) {
  Buffer buffer(8, 4);
  // The empty line still takes a row, which pushes "xy" to a third row that the two-row area does
  // not have.
  Paragraph{{Line("abcdefgh"), Line(""), Line("xy")}}.render(Rect{2, 1, 3, 2}, buffer);
  EXPECT_EQ(buffer.to_lines(), (Lines{"        ", "  abc   ", "        ", "        "}));
}

TEST(Paragraph, CountsMultiByteCharactersAsOneColumnEach) {
  const Paragraph paragraph{{Line(" ⚠ Depth: — ▲1.50"), Line("██████████ x")}};
  // Exactly 11 characters fit; counting bytes would cut both lines sooner.
  EXPECT_EQ(render(paragraph, 11, 2).to_lines(), (Lines{" ⚠ Depth: —", "██████████ "}));
}

TEST(Paragraph, InsideABlockIsCutAtTheRightBorder) {
  Buffer buffer(12, 4);
  // The inner area of a 12 x 4 block is 10 x 2, so "Price" and the third line have no room.
  Block().title(" T&S ").render(buffer.area(), buffer);
  Paragraph{{Line(" Time     Price"), Line(" ─────────────"), Line("hidden")}}.render(
      Block::inner(buffer.area()), buffer);
  EXPECT_EQ(buffer.to_lines(), (Lines{
                                   "┌ T&S ─────┐",
                                   "│ Time     │",
                                   "│ ─────────│",
                                   "└──────────┘",
                               }));
}

}  // namespace
}  // namespace ladderscope::term
