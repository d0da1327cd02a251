/*
 * Checks the exact bytes a frame becomes on its way to the terminal, and that replaying them on a
 * model terminal gives the frame back. The Renderer tests mostly share a fixture that writes to a
 * recording sink: a test presents one frame as a baseline, then looks at the bytes of the next,
 * which hold just the differences. That first present matters, because a new renderer clears the
 * screen and draws in full. The later tests call FrameEncoder without a sink and check how the
 * colour depth is chosen and how colours are converted for it.
 */
#include "term/frame_encoder.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/ansi_screen.hpp"
#include "term/color_depth.hpp"
#include "term/renderer.hpp"

namespace ladderscope::term {

namespace {

// Records every write, so tests see both the bytes and how many writes a frame took.
class RecordingSink : public ByteSink {
 public:
  // Stores a copy, since the view does not keep the bytes alive after the call.
  Status write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> writes;
};

class RendererTest : public ::testing::Test {
 protected:
  // Presents `frame` and returns the bytes of that one frame ("" when nothing was written).
  std::string present(const Buffer& frame) {
    const auto before = sink.writes.size();
    EXPECT_TRUE(renderer.present(frame).ok());
    EXPECT_LE(sink.writes.size(), before + 1) << "a frame must be one write";
    // An unchanged frame adds no write, and sink.writes.back() would then be the bytes of an
    // earlier frame.
    const std::string bytes = sink.writes.size() > before ? sink.writes.back() : "";
    // Holds for the silent frame too: the count must then be 0, not the size of the frame before.
    EXPECT_EQ(renderer.last_frame_bytes(), bytes.size());
    return bytes;
  }

  // Puts one string on each row from the top, in the default style; rows without a string stay
  // blank.
  static Buffer frame(int width, int height, std::vector<std::string> lines) {
    Buffer buffer(width, height);
    for (int y = 0; y < static_cast<int>(lines.size()); ++y)
      buffer.set_string(0, y, lines[static_cast<std::size_t>(y)], {});
    return buffer;
  }

  // Declared before the renderer that is built on it, so it is constructed first and destroyed
  // last.
  RecordingSink sink;
  Renderer renderer{sink};
};

TEST_F(RendererTest, FirstFrameClearsThenSendsEveryNonBlankCell) {
  const std::string bytes = present(frame(6, 2, {"ab  c", " ─"}));
  // Blanks are left out because the clear already made them. The c at x = 4 therefore needs its
  // own move, to 1;5, as terminal rows and columns count from 1.
  EXPECT_EQ(bytes, "\x1b[0m\x1b[2J\x1b[1;1Hab\x1b[1;5Hc\x1b[2;2H─");
}

TEST_F(RendererTest, IdenticalFrameWritesNothing) {
  const Buffer buffer = frame(10, 3, {"hello", "", "world"});
  present(buffer);
  EXPECT_EQ(present(buffer), "");
  // The one write is the first frame's: an unchanged frame must not cause even an empty write.
  EXPECT_EQ(sink.writes.size(), 1u);
}

TEST_F(RendererTest, OneChangedCellIsACursorMoveAndThatCell) {
  Buffer buffer(200, 60);
  present(buffer);
  buffer.set_string(5, 2, "▲", {});
  EXPECT_EQ(present(buffer), "\x1b[3;6H▲");
}

TEST_F(RendererTest, AdjacentChangesShareOneCursorMoveAndGapsGetTheirOwn) {
  Buffer buffer(10, 2);
  present(buffer);
  buffer.set_string(2, 0, "xy", {});
  buffer.set_string(7, 0, "z", {});
  buffer.set_string(0, 1, "w", {});
  // Printing x moves the cursor on to y, so the two share a move; z comes after a gap and w on a
  // new row.
  EXPECT_EQ(present(buffer), "\x1b[1;3Hxy\x1b[1;8Hz\x1b[2;1Hw");
}

TEST_F(RendererTest, AfterTheLastColumnTheNextRowIsAddressedAgain) {
  // Terminals differ on where the cursor is after the last column: never rely on wrapping.
  Buffer buffer(3, 2);
  present(buffer);
  buffer.set_string(0, 0, "abc", {});
  buffer.set_string(0, 1, "d", {});
  EXPECT_EQ(present(buffer), "\x1b[1;1Habc\x1b[2;1Hd");
}

TEST_F(RendererTest, SgrIsSentOnlyWhenTheStyleChangesAndResetAtTheEnd) {
  Buffer buffer(12, 1);
  present(buffer);
  buffer.set_string(0, 0, "ab", bold(Color::White));
  buffer.set_string(2, 0, "cd", fg(Color::Gray));
  buffer.set_string(4, 0, "ef", fg(Color::Gray));
  buffer.set_string(6, 0, "g", bold(Color::Gray));
  buffer.set_string(7, 0, "h", {});
  // From bold white to gray, 22 ends bold and 37 sets the colour. The ef cells have the style of
  // cd and add no code, g adds just bold, and h goes back with 22 and 39. That already is the
  // default style, so no reset follows.
  EXPECT_EQ(present(buffer), "\x1b[1;1H\x1b[1;97mab\x1b[22;37mcdef\x1b[1mg\x1b[22;39mh");
  // Only the style of one cell changes: the cell is sent again in its new colour.
  buffer.at(3, 0).set_style(fg(Color::Red));
  // This frame ends in red, so it closes with a reset: the next frame's codes count on starting
  // from the default style.
  EXPECT_EQ(present(buffer), "\x1b[1;4H\x1b[31md\x1b[0m");
}

struct ColorCase {
  Color color;
  const char* sgr;
};

class ColorCodes : public RendererTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ColorCodes, UseTheStandardForegroundCode) {
  Buffer buffer(1, 1);
  present(buffer);
  buffer.set_string(0, 0, "x", fg(GetParam().color));
  EXPECT_EQ(present(buffer), std::string("\x1b[1;1H") + GetParam().sgr + "x\x1b[0m");
}

INSTANTIATE_TEST_SUITE_P(
    Renderer, ColorCodes,
    ::testing::Values(ColorCase{Color::Gray, "\x1b[37m"}, ColorCase{Color::White, "\x1b[97m"},
                      ColorCase{Color::DarkGray, "\x1b[90m"}, ColorCase{Color::Green, "\x1b[32m"},
                      ColorCase{Color::Red, "\x1b[31m"}, ColorCase{Color::Yellow, "\x1b[33m"},
                      ColorCase{Color::Cyan, "\x1b[36m"}, ColorCase{Color::Magenta, "\x1b[35m"},
                      ColorCase{Color::Blue, "\x1b[34m"}, ColorCase{Color::Black, "\x1b[30m"}));

// 22 ends bold and dim together: going from both to one sets the one that stays again.
TEST_F(RendererTest, DimIsSgrTwoAndEndsWithBoldAtTwentyTwo) {
  const Style dim{.dim = true};
  const Style both{.bold = true, .dim = true};
  struct Case {
    Style from, to;
    const char* sgr;  // between the two cells
  };
  // Where 22 is needed to end one attribute, the other must be set again after it, as in 22;2.
  // Going from dim to both needs no 22, and reversing a dim cell adds 7 without repeating 2.
  const Case cases[] = {
      {{}, dim, "\x1b[2m"},
      {dim, {}, "\x1b[22m"},
      {dim, both, "\x1b[1m"},
      {both, dim, "\x1b[22;2m"},
      {both, Style{.bold = true}, "\x1b[22;1m"},
      {Style{.bold = true}, dim, "\x1b[22;2m"},
      {dim, reversed(dim), "\x1b[7m"},
  };
  for (const auto& c : cases) {
    // A new sink and renderer for each case, so both cells are sent in a first frame and no style
    // carries over.
    RecordingSink fresh;
    Renderer renderer{fresh};
    Buffer buffer(2, 1);
    buffer.set_string(0, 0, "a", c.from);
    buffer.set_string(1, 0, "b", c.to);
    ASSERT_TRUE(renderer.present(buffer).ok());
    const std::string& bytes = fresh.writes.back();
    // The escape sequences in this frame end in m, H or J and hold no a or b, so the search finds
    // the printed cells and the text between them is exactly the style change.
    const auto a = bytes.find('a');
    const auto b = bytes.find('b');
    EXPECT_EQ(bytes.substr(a + 1, b - a - 1), c.sgr)
        << "from bold " << c.from.bold << " dim " << c.from.dim << " to bold " << c.to.bold
        << " dim " << c.to.dim;
  }
}

TEST_F(RendererTest, ResizeOrInvalidateForcesAFullRedraw) {
  present(frame(5, 2, {"abc", "de"}));
  // The text is the same but the width is not, so the old frame cannot serve as a baseline.
  const std::string resized = present(frame(6, 2, {"abc", "de"}));
  EXPECT_EQ(resized, "\x1b[0m\x1b[2J\x1b[1;1Habc\x1b[2;1Hde");
  // Size and contents match the last frame here; without this call nothing would be written.
  renderer.invalidate();
  EXPECT_EQ(present(frame(6, 2, {"abc", "de"})), resized);
}

TEST_F(RendererTest, ReplayedFramesReproduceEachFrameOnAModelTerminal) {
  // A fixed seed repeats the same frames on every run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  const std::vector<std::string> symbols{" ", "a", "─", "⣿", "█", "Z"};
  const std::vector<Style> styles{{}, fg(Color::Green), bold(Color::White), fg(Color::Red)};
  testing::AnsiScreen screen(9, 5);
  Buffer buffer(9, 5);
  for (int round = 0; round < 200; ++round) {
    // Zero draws are possible: present() then returns "" and the model screen must stay as it was.
    const int changes = static_cast<int>(rng() % 12);
    for (int i = 0; i < changes; ++i)
      buffer.set_string(static_cast<int>(rng() % 9), static_cast<int>(rng() % 5),
                        symbols[rng() % symbols.size()], styles[rng() % styles.size()]);
    ASSERT_NO_THROW(screen.feed(present(buffer))) << "round " << round;
    // Buffer and screen both carry over between rounds, so the comparison also catches cells that
    // a difference should have left alone.
    ASSERT_EQ(screen.screen(), buffer) << "round " << round;
  }
}

TEST_F(RendererTest, ReplayedFramesKeepBoldDimAndReverseApart) {
  std::mt19937 rng(11);
  // The attributes overlap, so a change of style may have to end one and keep another, as from
  // bold and dim to dim alone.
  const std::vector<Style> styles{{},
                                  Style{.bold = true},
                                  Style{.dim = true},
                                  Style{.bold = true, .dim = true},
                                  reversed(Style{.dim = true}),
                                  reversed(bold(Color::Blue)),
                                  fg(Color::Black)};
  testing::AnsiScreen screen(7, 3);
  Buffer buffer(7, 3);
  for (int round = 0; round < 200; ++round) {
    // The symbol is the same throughout, so drawing over an x changes at most its style, which
    // must still count as a change.
    for (int i = 0; i < 6; ++i)
      buffer.set_string(static_cast<int>(rng() % 7), static_cast<int>(rng() % 3), "x",
                        styles[rng() % styles.size()]);
    ASSERT_NO_THROW(screen.feed(present(buffer))) << "round " << round;
    ASSERT_EQ(screen.screen(), buffer) << "round " << round;
  }
}

TEST(FrameSize, OneCellChangeOnAFullScreenIsTinyNextToTheFullFrame) {
  Buffer buffer(200, 60);
  // Each string is 10 cells wide, so 20 of them fill a row of 200.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; x += 10) buffer.set_string(x, y, "12.34 ████", fg(Color::Green));
  FrameEncoder encoder;
  const std::size_t full = encoder.encode(buffer).size();
  buffer.set_string(100, 30, "9", fg(Color::Red));
  const std::size_t one = encoder.encode(buffer).size();
  // Each string has 5 one-byte characters and 4 blocks of 3 bytes besides its blank: 17 bytes, or
  // 20400 for 1200 strings.
  EXPECT_GT(full, 200u * 60u);
  // The move to 31;101 takes 9 bytes, the colour 5, the digit 1 and the reset 4, which makes 19.
  EXPECT_LT(one, 24u);
  std::cout << "[          ] 200x60 frame: full " << full << " bytes, one cell " << one
            << " bytes\n";
}

TEST(ColorDepthRule, ComesFromColortermThenTermAndNoColorOverridesBoth) {
  using V = std::optional<std::string_view>;
  // An empty optional means the variable is unset, which is not the same as set to "".
  struct Case {
    V colorterm, term, no_color;
    ColorDepth depth;
  };
  // A colorterm value that is not recognised, such as "yes", leaves the choice to term, where a
  // name with 256color gives the palette.
  const Case cases[] = {
      {"truecolor", "xterm", {}, ColorDepth::TrueColor},
      {"24bit", "xterm-256color", {}, ColorDepth::TrueColor},
      {"yes", "xterm-256color", {}, ColorDepth::Palette256},
      {{}, "tmux-256color", {}, ColorDepth::Palette256},
      {{}, "xterm", {}, ColorDepth::Basic16},
      {{}, {}, {}, ColorDepth::Basic16},
      {"TrueColor", "screen", {}, ColorDepth::Basic16},  // the values are lower case
      {"truecolor", "xterm-256color", "1", ColorDepth::Shades},
      {"truecolor", "xterm-256color", "", ColorDepth::TrueColor},  // set but empty: ignored
  };
  for (const auto& c : cases) {
    EXPECT_EQ(color_depth_of(c.colorterm, c.term, c.no_color), c.depth)
        << c.colorterm.value_or("-") << " " << c.term.value_or("-") << " "
        << c.no_color.value_or("-");
  }
}

// 24-bit colours go out as the depth allows; the named ones the same at every depth.
TEST(ColorDepthRule, TheEncoderSendsOnlyWhatTheDepthAllows) {
  Buffer buffer(3, 1);
  const Style orange_on_blue = on(rgb_color({255, 140, 0}), rgb_color({20, 40, 200}));
  buffer.set_string(0, 0, "▀", orange_on_blue);
  buffer.set_string(1, 0, "▀", orange_on_blue);
  buffer.set_string(2, 0, "x", fg(Color::Cyan));
  struct Case {
    ColorDepth depth;
    const char* bytes;
  };
  // In the palette, 255,140,0 is nearest to cube steps 5,2,0, giving 16 + 180 + 12 = 208;
  // 20,40,200 is nearest to 0,0,4, giving 20. Shades drops both colours to the defaults, 39 and
  // 49. The cyan x has no background, so 49 removes the blue before it.
  const Case cases[] = {
      {ColorDepth::TrueColor, "\x1b[38;2;255;140;0;48;2;20;40;200m▀▀\x1b[36;49mx"},
      {ColorDepth::Palette256, "\x1b[38;5;208;48;5;20m▀▀\x1b[36;49mx"},
      {ColorDepth::Basic16, "\x1b[33;44m▀▀\x1b[36;49mx"},
      {ColorDepth::Shades, "\x1b[39;49m▀▀\x1b[36;49mx"},
  };
  for (const auto& c : cases) {
    FrameEncoder encoder;
    encoder.set_color_depth(c.depth);
    EXPECT_EQ(encoder.encode(buffer), std::string("\x1b[0m\x1b[2J\x1b[1;1H") + c.bytes + "\x1b[0m")
        << static_cast<int>(c.depth);
  }
  // A frame of named colours only is the same byte for byte whatever the depth.
  Buffer named(4, 2);
  named.set_string(0, 0, "ab", bold(Color::White));
  named.set_string(1, 1, "c", reversed(fg(Color::Green)));
  FrameEncoder basic;
  // No depth is set on this encoder, so its default is what the other three are held against.
  const std::string expected = basic.encode(named);
  for (const auto depth : {ColorDepth::TrueColor, ColorDepth::Palette256, ColorDepth::Shades}) {
    FrameEncoder encoder;
    encoder.set_color_depth(depth);
    EXPECT_EQ(encoder.encode(named), expected);
  }
}

TEST(ColorDepthRule, PaletteAndBasicColoursAreTheNearest) {
  // Indexes 16 to 231 form a cube, 16 + 36r + 6g + b with steps 0 to 5: white is 16 + 215 = 231
  // and red is 16 + 180 = 196.
  EXPECT_EQ(palette_index({0, 0, 0}), 16);
  EXPECT_EQ(palette_index({255, 255, 255}), 231);
  EXPECT_EQ(palette_index({255, 0, 0}), 196);
  // The ramp from 232 holds greys of 8 + 10n, so 244 (n = 12) is exactly 128, while the closest
  // cube grey is 135.
  EXPECT_EQ(palette_index({128, 128, 128}), 244);  // the grey ramp is nearer than the cube
  // The result is the SGR foreground code itself, not an index from 0 to 15.
  EXPECT_EQ(basic_code({250, 250, 250}), 97);
  EXPECT_EQ(basic_code({10, 10, 180}), 34);
  EXPECT_EQ(basic_code({0, 200, 10}), 32);
}

}  // namespace
}  // namespace ladderscope::term
