/*
 * Pins down how text lands in a grid of cells. Tests build a small Buffer, write to it with
 * set_string or draw_line, and compare the whole grid through to_lines, so a stray cell shows up
 * as well as a wrong one. Both writers return the column after the last one written.
 */
#include "term/buffer.hpp"

#include <gtest/gtest.h>

#include "render_support.hpp"
#include "term/text.hpp"

namespace ladderscope::term {
namespace {

using testing::Lines;

TEST(Buffer, WritesOneCellPerCodePointWhateverItsUtf8Length) {
  Buffer buffer(6, 1);
  const int end = buffer.set_string(0, 0, "a—┼⣿é", fg(Color::Green));
  EXPECT_EQ(end, 5);
  EXPECT_EQ(buffer.to_lines(), Lines{"a—┼⣿é "});
  EXPECT_EQ(buffer.at(1, 0).symbol(), "\xe2\x80\x94");
  EXPECT_EQ(buffer.at(3, 0).symbol(), "\xe2\xa3\xbf");
  EXPECT_EQ(buffer.style_at(4, 0), fg(Color::Green));
  EXPECT_EQ(buffer.style_at(5, 0), Style{});
}

TEST(Buffer, ClipsAtTheRightEdgeAtMaxWidthAndLeftOfTheBuffer) {
  Buffer buffer(5, 3);
  buffer.set_string(3, 0, "──►xyz", {});
  buffer.set_string(0, 1, "abcdef", {}, 2);
  // Columns -2 and -1 swallow "—1", so "234" starts at column 0.
  buffer.set_string(-2, 2, "—1234", {});
  buffer.set_string(0, 7, "off the bottom", {});
  EXPECT_EQ(buffer.to_lines(), (Lines{"   ──", "ab   ", "234  "}));
}

TEST(Buffer, ControlCharactersAndBrokenUtf8BecomeReplacementCharacters) {
  // A raw ESC or newline in a cell would reach the terminal as a control sequence.
  Buffer buffer(8, 1);
  // ESC, newline, DEL, 0xff and the two bytes of the cut-off sequence give six replacements: a
  // broken sequence costs one per byte.
  buffer.set_string(0, 0, std::string("a\x1b\n\x7f\xff\xe2\x94~", 8), {});
  EXPECT_EQ(buffer.to_lines(), Lines{"a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD~"});
}

TEST(Buffer, DrawLineCutsSpansAtMaxWidthAndKeepsEachSpanStyle) {
  Buffer buffer(8, 1);
  const Line line{Span("ab", bold(Color::White)), Span("│cd", fg(Color::Gray)), Span("ef")};
  EXPECT_EQ(line.width(), 7);
  // From column 1 with room for 4, "ab" and "│c" fill columns 1 to 4, so the cut falls inside the
  // second span.
  EXPECT_EQ(draw_line(buffer, 1, 0, line, 4), 5);
  EXPECT_EQ(buffer.to_lines(), Lines{" ab│c   "});
  EXPECT_EQ(buffer.style_at(2, 0), bold(Color::White));
  EXPECT_EQ(buffer.style_at(3, 0), fg(Color::Gray));
  EXPECT_EQ(buffer.style_at(5, 0), Style{});
}

TEST(Buffer, ResetBlanksAndResizeChangesTheGrid) {
  Buffer buffer(3, 1);
  buffer.set_string(0, 0, "xyz", fg(Color::Red));
  buffer.reset();
  EXPECT_EQ(buffer, Buffer(3, 1));
  buffer.resize(2, 2);
  EXPECT_EQ(buffer.to_lines(), (Lines{"  ", "  "}));
}

}  // namespace
}  // namespace ladderscope::term
