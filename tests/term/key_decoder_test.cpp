/*
 * Checks how raw terminal input becomes key and mouse events. Tests feed bytes to a KeyDecoder
 * together with a made-up time, and some then call expire() with a later time to settle what is
 * still waiting, so nothing here sleeps. Two tables cover input that arrives in one read, without
 * and with mouse reports; the tests after them cover split sequences and the wait that tells a
 * lone ESC from the start of a sequence. Mouse reports and named arrows are off by default, so a
 * test that needs them turns them on before it feeds bytes.
 */
#include "term/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ladderscope::term {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<KeyEvent>;
using Clock = KeyDecoder::Clock;

// Times in the tests are offsets from this fixed point, so the timeouts do not depend on the real
// clock.
const Clock::time_point t0{};

KeyEvent ch(char32_t c, Mod mods = Mod::None) {
  return KeyEvent::character(c, mods);
}
KeyEvent key(Key k, Mod mods = Mod::None) {
  return KeyEvent::of(k, mods);
}
// Stands for a key that is recognised but not named: its whole sequence gives one event, and none
// of its bytes come out as characters.
const KeyEvent other = KeyEvent::of(Key::Other);

struct ByteCase {
  // Becomes part of the test's name, so it must be unique and hold just letters, digits and
  // underscores.
  const char* name;
  // A plain literal converts only up to its first zero byte, so a case that contains one must pass
  // its length, as control_others does with 3.
  std::string bytes;
  Keys expected;
};

class Decode : public ::testing::TestWithParam<ByteCase> {};

// Each case arrives in one read; any sequence still waiting afterwards is then timed out,
// as it would be when nothing more is typed.
TEST_P(Decode, BytesInOneRead) {
  KeyDecoder decoder;
  Keys keys = decoder.feed(GetParam().bytes, t0);
  for (const auto& k : decoder.expire(t0 + 1s)) keys.push_back(k);
  EXPECT_EQ(keys, GetParam().expected);
  // Holds for cut sequences too: a lone \x1b[ must settle as Alt-[ and leave no wait behind.
  EXPECT_FALSE(decoder.deadline()) << "left waiting";
}

// Control bytes map back to their key: 0x03 + 0x60 is c, 0x1c + 0x40 is the backslash, and zero is
// Ctrl-Space. A raw mouse report takes the three bytes after M with it, so its 0x7f is no
// Backspace. Pasted text is dropped up to the end marker, even when a partial marker comes just
// before the real one. A broken UTF-8 sequence loses its own bytes but not the valid character
// after it, as z after 0xc3 shows.
INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, Decode,
    ::testing::Values(
        ByteCase{"ascii", "q+=/?", {ch('q'), ch('+'), ch('='), ch('/'), ch('?')}},
        ByteCase{"upper_case_has_no_shift", "Q", {ch('Q')}},
        ByteCase{"utf8", "é—⣿😀", {ch(U'é'), ch(U'—'), ch(U'⣿'), ch(U'😀')}},
        ByteCase{"enter_cr_and_lf", "\r\n", {key(Key::Enter), key(Key::Enter)}},
        ByteCase{"backspace_del_and_bs", "\x7f\x08", {key(Key::Backspace), key(Key::Backspace)}},
        ByteCase{"tab", "\t", {key(Key::Tab)}},
        ByteCase{"shift_tab", "\x1b[Z", {key(Key::BackTab, Mod::Shift)}},
        ByteCase{"control_letters",
                 "\x03\x11\x01\x1a\x04",
                 {ch('c', Mod::Control), ch('q', Mod::Control), ch('a', Mod::Control),
                  ch('z', Mod::Control), ch('d', Mod::Control)}},
        ByteCase{"control_others",
                 std::string("\x00\x1c\x1f", 3),
                 {ch(' ', Mod::Control), ch('\\', Mod::Control), ch('_', Mod::Control)}},
        ByteCase{"lone_esc", "\x1b", {key(Key::Esc)}},
        ByteCase{"alt_letter", "\x1bx", {ch('x', Mod::Alt)}},
        ByteCase{"alt_utf8", "\x1b\xc3\xa9", {ch(U'é', Mod::Alt)}},
        ByteCase{"alt_control", "\x1b\x03", {ch('c', Mod::Control | Mod::Alt)}},
        ByteCase{"alt_enter", "\x1b\r", {key(Key::Enter, Mod::Alt)}},
        ByteCase{"esc_esc", "\x1b\x1b", {key(Key::Esc), key(Key::Esc)}},
        ByteCase{"alt_bracket_alone", "\x1b[", {ch('[', Mod::Alt)}},
        ByteCase{"arrows_are_other_keys",
                 "a\x1b[A\x1b[B\x1b[C\x1b[Db",
                 {ch('a'), other, other, other, other, ch('b')}},
        ByteCase{"application_arrows_and_f1", "\x1bOA\x1bOPx", {other, other, ch('x')}},
        ByteCase{"function_and_nav_keys",
                 "\x1b[5~\x1b[6~\x1b[1~\x1b[15~\x1b[1;5C\x1b[3;2~k",
                 {other, other, other, other, other, other, ch('k')}},
        ByteCase{"sgr_mouse_dropped", "\x1b[<0;12;5M\x1b[<0;12;5mz", {ch('z')}},
        ByteCase{"x10_mouse_dropped_with_raw_bytes", "\x1b[M \x21\x7fz", {ch('z')}},
        ByteCase{"focus_dropped", "\x1b[I\x1b[Oz", {ch('z')}},
        ByteCase{"paste_dropped", "\x1b[200~q\x1b\r\x03hello\x1b[201~z", {ch('z')}},
        ByteCase{"paste_end_after_false_start", "\x1b[200~\x1b[20\x1b[201~z", {ch('z')}},
        ByteCase{"broken_csi_restarts", "\x1b[1\x03", {ch('c', Mod::Control)}},
        ByteCase{"broken_utf8_dropped", "\xc3z\xff\x80y", {ch('z'), ch('y')}},
        ByteCase{"overlong_and_surrogate_dropped", "\xc0\xaf\xed\xa0\x80w", {ch('w')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, ArrowsAreNamedOnlyWhenAsked) {
  KeyDecoder decoder;
  decoder.name_arrows(true);
  // CSI and SS3 forms alike; with modifiers, and every other navigation key, still Other.
  EXPECT_EQ(decoder.feed("\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD\x1b[1;5C\x1b[H\x1b[3~j", t0),
            (Keys{key(Key::Up), key(Key::Down), key(Key::Right), key(Key::Left), key(Key::Up),
                  key(Key::Left), other, other, other, ch('j')}));
  EXPECT_EQ(describe(key(Key::Left)), "Left");
}

// Column and row count from 0 while the terminal's reports count from 1, so a report at 10;3 is
// expected as 9, 2.
KeyEvent mouse(Key k, std::uint16_t column, std::uint16_t row, Mod mods = Mod::None) {
  return KeyEvent::mouse(k, column, row, mods);
}

class DecodeMouse : public ::testing::TestWithParam<ByteCase> {};

// With mouse reports asked for: whole reports, then what must not pass for one.
TEST_P(DecodeMouse, BytesInOneRead) {
  KeyDecoder decoder;
  decoder.report_mouse(true);
  // Turned on as well so that keys_around_unchanged can show a named arrow next to a mouse report.
  decoder.name_arrows(true);
  Keys keys = decoder.feed(GetParam().bytes, t0);
  for (const auto& k : decoder.expire(t0 + 1s)) keys.push_back(k);
  EXPECT_EQ(keys, GetParam().expected);
  EXPECT_FALSE(decoder.deadline()) << "left waiting";
}

// The first number combines the button with flags: 4 is Shift, 8 Alt, 16 Control, 32 motion and 64
// the wheel, so 72 is wheel up with Alt and 35 is motion with no button. A final M is a press and
// m a release. Coordinates run from 1 to 9999 and may have leading zeros: 0009 is row 8, while 0
// and 10000 drop the report. The button 65536 must not pass for 0, which it would become if cut to
// 16 bits.
INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, DecodeMouse,
    ::testing::Values(
        ByteCase{"wheel",
                 "\x1b[<64;10;3M\x1b[<65;1;1M",
                 {mouse(Key::WheelUp, 9, 2), mouse(Key::WheelDown, 0, 0)}},
        ByteCase{"left_press_then_its_release_dropped",
                 "\x1b[<0;12;5M\x1b[<0;12;5mz",
                 {mouse(Key::Click, 11, 4), ch('z')}},
        ByteCase{"modifiers",
                 "\x1b[<16;2;2M\x1b[<72;3;3M\x1b[<4;4;4M",
                 {mouse(Key::Click, 1, 1, Mod::Control), mouse(Key::WheelUp, 2, 2, Mod::Alt),
                  mouse(Key::Click, 3, 3, Mod::Shift)}},
        ByteCase{"largest_cell", "\x1b[<0;9999;0009M", {mouse(Key::Click, 9998, 8)}},
        ByteCase{"other_buttons_motion_and_wheel_sideways_dropped",
                 "\x1b[<1;2;2M\x1b[<2;2;2M\x1b[<32;2;2M\x1b[<35;2;2M\x1b[<66;2;2M\x1b[<96;2;"
                 "2Mx",
                 {ch('x')}},
        ByteCase{"out_of_shape_dropped",
                 "\x1b[<0;2M\x1b[<0;2;2;2M\x1b[<;2;2M\x1b[<0;;2M\x1b[<0;2;M\x1b[<0;0;2M"
                 "\x1b[<0;2;0M\x1b[<0;2;2Ax",
                 {ch('x')}},
        ByteCase{"huge_numbers_dropped",
                 "\x1b[<0;10000;2M\x1b[<0;2;99999999999999999999999M\x1b[<65536;2;2Mx",
                 {ch('x')}},
        ByteCase{"foreign_bytes_dropped", "\x1b[<0;2:1;2M\x1b[<0;2;2 Mx", {ch('x')}},
        ByteCase{"broken_by_a_control_restarts", "\x1b[<0;2\x03", {ch('c', Mod::Control)}},
        ByteCase{"cut_short_dropped", "\x1b[<64;2", {}},
        ByteCase{"keys_around_unchanged",
                 "a\x1b[A\x1b[<65;3;3M\x1b[Zb",
                 {ch('a'), key(Key::Up), mouse(Key::WheelDown, 2, 2), key(Key::BackTab, Mod::Shift),
                  ch('b')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, AReportOfAnyLengthIsReadInBoundedSpace) {
  KeyDecoder decoder;
  decoder.report_mouse(true);
  const std::string endless = "\x1b[<0;" + std::string(100000, '7');
  EXPECT_EQ(decoder.feed(endless, t0), Keys{});
  // The 3 and the M still belong to the overlong report and must not come out as characters.
  EXPECT_EQ(decoder.feed(";3Mq", t0 + 1ms), Keys{ch('q')}) << "dropped whole, then keys";
  // Split anywhere, a report decodes as if whole.
  const std::string report = "\x1b[<64;120;45M";
  // Both ends are included, so the first and last rounds feed an empty part, which must change
  // nothing.
  for (std::size_t cut = 0; cut <= report.size(); ++cut) {
    KeyDecoder split;
    split.report_mouse(true);
    Keys keys = split.feed(report.substr(0, cut), t0);
    for (const auto& k : split.feed(report.substr(cut), t0 + 5ms)) keys.push_back(k);
    EXPECT_EQ(keys, Keys{mouse(Key::WheelUp, 119, 44)}) << "cut at " << cut;
  }
  EXPECT_EQ(describe(mouse(Key::Click, 3, 4)), "Click at 3,4");
}

TEST(KeyDecoder, SequencesSplitAcrossReadsDecodeAsIfWhole) {
  // Every split point of a mixed input, the second part 5 ms later (within the ESC wait).
  const std::string input = "a\x1b[Zé\x1b[<0;1;1M\x1bx\xe2\x94\x80\r";
  // The mouse report has no entry here, since reports are dropped unless asked for.
  const Keys whole{ch('a'),  key(Key::BackTab, Mod::Shift),
                   ch(U'é'), ch('x', Mod::Alt),
                   ch(U'─'), key(Key::Enter)};
  // Some cuts fall inside é and ─, so the first bytes of a character must be kept until the next
  // read.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    KeyDecoder decoder;
    Keys keys = decoder.feed(input.substr(0, cut), t0);
    for (const auto& k : decoder.feed(input.substr(cut), t0 + 5ms)) keys.push_back(k);
    EXPECT_EQ(keys, whole) << "cut at " << cut;
  }
}

TEST(KeyDecoder, LoneEscIsKnownOnlyAfterTheTimeout) {
  KeyDecoder decoder(30ms);
  EXPECT_EQ(decoder.feed("\x1b", t0), Keys{});
  // Reaching the deadline counts as expired: 29 ms gives nothing yet, 30 ms gives Esc.
  ASSERT_EQ(decoder.deadline(), t0 + 30ms);
  EXPECT_EQ(decoder.expire(t0 + 29ms), Keys{});
  EXPECT_EQ(decoder.expire(t0 + 30ms), Keys{key(Key::Esc)});
  EXPECT_FALSE(decoder.deadline());
}

TEST(KeyDecoder, EscThenALateByteIsEscThenTheKeyNotAlt) {
  // The x comes 70 ms after this wait has run out, so feed() has to settle the old ESC before it
  // looks at the new byte.
  KeyDecoder decoder(30ms);
  EXPECT_EQ(decoder.feed("\x1b", t0), Keys{});
  // Without expire() in between: the late byte itself resolves the waiting ESC.
  EXPECT_EQ(decoder.feed("x", t0 + 100ms), (Keys{key(Key::Esc), ch('x')}));
}

TEST(KeyDecoder, EscThenAQuickByteIsAlt) {
  KeyDecoder decoder(30ms);
  EXPECT_EQ(decoder.feed("\x1b", t0), Keys{});
  EXPECT_EQ(decoder.feed("x", t0 + 10ms), Keys{ch('x', Mod::Alt)});
}

TEST(KeyDecoder, IncompleteCsiIsDroppedAfterTheTimeoutAndLaterBytesAreKeys) {
  KeyDecoder decoder(30ms);
  EXPECT_EQ(decoder.feed("\x1b[1;5", t0), Keys{});
  // Unlike a lone ESC, a sequence cut inside its parameters gives no event, and its 1;5 is not
  // typed as characters.
  EXPECT_EQ(decoder.expire(t0 + 40ms), Keys{});
  EXPECT_EQ(decoder.feed("q", t0 + 50ms), Keys{ch('q')});
}

TEST(KeyDecoder, PasteWaitsForItsEndHoweverSlow) {
  // Timing out inside a paste would type the pasted text as keys ("q" quits).
  KeyDecoder decoder(30ms);
  EXPECT_EQ(decoder.feed("\x1b[200~q", t0), Keys{});
  // With no deadline set, a caller has no reason to expire the paste. The q in each of the first
  // two reads stays pasted text; the one after the end marker is a key.
  EXPECT_FALSE(decoder.deadline());
  EXPECT_EQ(decoder.feed("more q", t0 + 5s), Keys{});
  EXPECT_EQ(decoder.feed("\x1b[201~q", t0 + 6s), Keys{ch('q')});
}

TEST(KeyEvent, TextAndDescription) {
  // text() gives the character as UTF-8, and an empty string for a named key such as Enter rather
  // than a line break.
  EXPECT_EQ(ch(U'é').text(), "é");
  EXPECT_EQ(key(Key::Enter).text(), "");
  EXPECT_EQ(describe(ch('c', Mod::Control)), "Ctrl-'c'");
  EXPECT_EQ(describe(key(Key::BackTab, Mod::Shift)), "Shift-BackTab");
}

}  // namespace
}  // namespace ladderscope::term
