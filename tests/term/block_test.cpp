/*
 * Draws blocks, clears and paragraphs into small buffers and compares the resulting text lines and
 * the styles of single cells. The last test layers all three widgets as a popup, where the drawing
 * order matters.
 */
#include "term/block.hpp"

#include <gtest/gtest.h>

#include "render_support.hpp"
#include "term/clear.hpp"
#include "term/paragraph.hpp"

namespace ladderscope::term {
namespace {

using testing::Lines;
using testing::render;

// The blanks around the titles are part of their text, not padding added by the block.
const Block kPanel = Block()
                         .title(Line(" Price ", bold(Color::White)))
                         .bottom_title(Line(" v1.2 ", fg(Color::DarkGray)))
                         .border_style(fg(Color::Gray));

TEST(Block, DrawsBordersTopTitleLeftAndBottomTitleRight) {
  const Buffer buffer = render(kPanel, 20, 4);
  EXPECT_EQ(buffer.to_lines(), (Lines{
                                   "┌ Price ───────────┐",
                                   "│                  │",
                                   "│                  │",
                                   "└──────────── v1.2 ┘",
                               }));
  EXPECT_EQ(buffer.style_at(0, 0), fg(Color::Gray));
  EXPECT_EQ(buffer.style_at(19, 3), fg(Color::Gray));
  // The top title starts in column 1 with a blank, so column 2 is the "P". The bottom title's six
  // cells end at column 18, before the corner, which puts its "v" in column 14.
  EXPECT_EQ(buffer.style_at(2, 0), bold(Color::White));
  EXPECT_EQ(buffer.style_at(14, 3), fg(Color::DarkGray));
  EXPECT_EQ(buffer.style_at(5, 1), Style{});
}

TEST(Block, TitlesTooLongAreCutBeforeTheRightCorner) {
  // Width 8 leaves six cells between the corners. The bottom title is aligned right, yet it too
  // keeps its start and loses its end.
  const Block block = Block().title(" Long title ").bottom_title(" v0.5.27 ");
  EXPECT_EQ(render(block, 8, 3).to_lines(), (Lines{
                                                "┌ Long ┐",
                                                "│      │",
                                                "└ v0.5.┘",
                                            }));
}

TEST(Block, TitleSpansKeepTheirOwnStyles) {
  const Block block =
      Block().title(Line{Span(" AAPL", bold(Color::White)), Span(" ●", fg(Color::Green))});
  const Buffer buffer = render(block, 10, 2);
  EXPECT_EQ(buffer.to_lines(), (Lines{"┌ AAPL ●─┐", "└────────┘"}));
  // The first span covers columns 1 to 5 and the second 6 and 7, so column 4 is a letter and
  // column 7 the dot.
  EXPECT_EQ(buffer.style_at(4, 0), bold(Color::White));
  EXPECT_EQ(buffer.style_at(7, 0), fg(Color::Green));
}

TEST(Block, DegenerateAreasDrawWhatFitsAndNeverOutsideTheArea) {
  EXPECT_EQ(render(kPanel, 2, 2).to_lines(), (Lines{"┌┐", "└┘"}));
  // A block running off the buffer is clipped, not wrapped.
  Buffer buffer(6, 3);
  // Only columns 3 to 5 and rows 1 and 2 of this area lie in the buffer; the right and bottom
  // borders, at column 12 and row 5, are lost.
  kPanel.render(Rect{3, 1, 10, 5}, buffer);
  EXPECT_EQ(buffer.to_lines(), (Lines{"      ", "   ┌ P", "   │  "}));
}

TEST(Block, InnerIsTheAreaInsideTheBorders) {
  // Each side gives up one cell: the origin moves by 1 and both sizes shrink by 2. A width of 2
  // leaves nothing, and a width of 1 must count as empty too.
  EXPECT_EQ(Block::inner(Rect{4, 2, 10, 5}), (Rect{5, 3, 8, 3}));
  EXPECT_TRUE(Block::inner(Rect{0, 0, 2, 9}).empty());
  EXPECT_TRUE(Block::inner(Rect{0, 0, 1, 1}).empty());
}

TEST(Clear, BlanksTheAreaAndItsStylesOnly) {
  Buffer buffer(5, 3);
  for (int y = 0; y < 3; ++y) buffer.set_string(0, y, "xxxxx", fg(Color::Red));
  // The area reaches below the three rows, so this checks clipping as well. Column 4 lies just
  // outside it and stays red.
  Clear{}.render(Rect{1, 1, 3, 5}, buffer);
  EXPECT_EQ(buffer.to_lines(), (Lines{"xxxxx", "x   x", "x   x"}));
  EXPECT_EQ(buffer.style_at(2, 2), Style{});
  EXPECT_EQ(buffer.style_at(4, 2), fg(Color::Red));
}

TEST(Popup, ClearedThenDrawnHidesWhatWasBeneath) {
  Buffer buffer(12, 5);
  for (int y = 0; y < 5; ++y) buffer.set_string(0, y, "############", {});
  const Rect popup{2, 1, 8, 3};
  Clear{}.render(popup, buffer);
  Block()
      .title(Line(" Sym ", bold(Color::Yellow)))
      .border_style(fg(Color::Yellow))
      .render(popup, buffer);
  // The inner area is one row of six cells and the text fills three; the other three must show
  // blanks, not the "#" from beneath.
  Paragraph{{Line(" A_")}}.render(Block::inner(popup), buffer);
  EXPECT_EQ(buffer.to_lines(), (Lines{
                                   "############",
                                   "##┌ Sym ─┐##",
                                   "##│ A_   │##",
                                   "##└──────┘##",
                                   "############",
                               }));
}

}  // namespace
}  // namespace ladderscope::term
