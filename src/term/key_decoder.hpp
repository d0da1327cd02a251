#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "term/key.hpp"

namespace ladderscope::term {

// Turns the bytes a terminal sends for key presses into KeyEvents. Pure: the caller passes
// the time bytes arrived, so tests drive it with explicit time.
//
// - Printable characters are decoded as UTF-8, also when split across reads.
// - CR and LF are Enter; 0x7f and 0x08 are Backspace; 0x09 is Tab; ESC [ Z is Shift+BackTab.
// - Other C0 bytes are Control + letter (0x03 is Ctrl-c, 0x00 Ctrl-space, 0x1c-0x1f
//   Ctrl-\ ] ^ _).
// - ESC followed by a key is that key with Alt. A lone ESC is only known to be Esc once no
//   byte has followed it for `esc_timeout`; expire() reports it.
// - Every other escape sequence (CSI and SS3: arrows, function keys, SGR and X10 mouse, focus
//   in/out) is consumed whole and dropped, as is a bracketed paste from ESC [ 200 ~ to
//   ESC [ 201 ~. A sequence broken by an unexpected byte is dropped and the byte decoded anew.
// - Once asked (report_mouse), an SGR mouse report ESC [ < b ; x ; y M is a WheelUp, WheelDown
//   or Click (left press) at cell x-1, y-1, with the modifiers it names; releases, motion, the
//   other buttons and any report out of shape or past max_mouse_number are dropped.
class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultEscTimeout{30};

  explicit KeyDecoder(Clock::duration esc_timeout = kDefaultEscTimeout)
      : esc_timeout_(esc_timeout) {}

  // Decodes bytes that arrived at `now`. A sequence left incomplete waits for more bytes or
  // for expire(); one that has already waited past its deadline is resolved first.
  std::vector<KeyEvent> feed(std::string_view bytes, Clock::time_point now);

  // Arrows come as Key::Other until asked for by name: Up, Down, Left, Right.
  void name_arrows(bool on) { name_arrows_ = on; }
  // Mouse reports are dropped until asked for.
  void report_mouse(bool on) { report_mouse_ = on; }

  // The largest button code or cell number of a mouse report taken.
  static constexpr std::uint16_t max_mouse_number = 9999;

  // The time at which an incomplete sequence should be resolved by expire(), if one waits.
  // A bracketed paste never expires: its body may arrive in slow chunks, and typing it out
  // as keys would be worse than waiting for its end.
  std::optional<Clock::time_point> deadline() const;

  // Resolves a waiting sequence whose deadline is at or before `now`: a lone ESC becomes Esc,
  // ESC [ and ESC O become Alt-[ and Alt-O, anything else incomplete is dropped.
  std::vector<KeyEvent> expire(Clock::time_point now);

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, Ss3, Utf8, MouseX10, MouseSgr, Paste };

  void step(unsigned char byte, std::vector<KeyEvent>& out);
  void ground(unsigned char byte, Mod mods, std::vector<KeyEvent>& out);
  void csi_final(unsigned char byte, std::vector<KeyEvent>& out);
  void mouse_sgr(unsigned char byte, std::vector<KeyEvent>& out);
  void mouse_report(unsigned char final_byte, std::vector<KeyEvent>& out) const;
  void reset() { state_ = State::Ground; }

  KeyEvent named_key(unsigned char final_byte) const;

  Clock::duration esc_timeout_;
  bool name_arrows_ = false;
  bool report_mouse_ = false;
  State state_ = State::Ground;
  Clock::time_point last_byte_{};
  // Utf8: the code point so far, the continuation bytes still due and whether Alt led it.
  char32_t utf8_cp_ = 0;
  char32_t utf8_min_ = 0;
  int utf8_due_ = 0;
  Mod utf8_mods_ = Mod::None;
  // Csi: parameter and intermediate bytes, kept short (only "200" and "" matter).
  char csi_[8] = {};
  std::size_t csi_length_ = 0;
  int mouse_due_ = 0;
  // MouseSgr: the button, column and row so far; which of them is being read; whether the
  // current one has a digit; whether the report is already out of shape.
  std::uint16_t sgr_[3] = {};
  std::size_t sgr_at_ = 0;
  bool sgr_digit_ = false;
  bool sgr_bad_ = false;
  std::size_t paste_matched_ = 0;
};

}  // namespace ladderscope::term
