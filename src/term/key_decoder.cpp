/*
 * Decodes terminal input one byte at a time with a state machine. feed() first settles a sequence
 * that has waited too long, then passes each byte to step(), which acts on state_; in the Ground
 * state ground() emits a key or opens a longer sequence. The state outlives the call, so a
 * sequence may be split across reads. reset() changes state_ alone, and several paths rely on that
 * by reading the collected numbers after it.
 */
#include "term/key_decoder.hpp"

#include <string_view>

namespace ladderscope::term {
namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr std::string_view kPasteStart = "200";
constexpr std::string_view kPasteEnd = "\x1b[201~";

bool is_scalar(char32_t cp) {
  return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Key for a C0 control byte or DEL; never called with ESC.
KeyEvent control_key(unsigned char byte, Mod mods) {
  switch (byte) {
    case '\r':
    case '\n':
      return KeyEvent::of(Key::Enter, mods);
    case '\t':
      return KeyEvent::of(Key::Tab, mods);
    case 0x08:
    case 0x7f:
      return KeyEvent::of(Key::Backspace, mods);
    case 0x00:
      return KeyEvent::character(U' ', mods | Mod::Control);
    default:
      break;
  }
  if (byte <= 0x1a) return KeyEvent::character(U'a' + (byte - 1), mods | Mod::Control);
  constexpr char32_t kHigh[] = {U'\\', U']', U'^', U'_'};  // 0x1c..0x1f
  // The index is only right from 0x1c up: ESC (0x1b) would fall before the array, and ground()
  // takes it out before calling here.
  return KeyEvent::character(kHigh[byte - 0x1c], mods | Mod::Control);
}

}  // namespace

std::vector<KeyEvent> KeyDecoder::feed(std::string_view bytes, Clock::time_point now) {
  // Must come before the new bytes. With a 30 ms timeout, ESC at 0 ms and 'x' at 40 ms are Esc and
  // then 'x', not Alt-x.
  std::vector<KeyEvent> out = expire(now);
  for (const char c : bytes) step(static_cast<unsigned char>(c), out);
  // An empty feed leaves the time alone, so it cannot put off the deadline of a waiting sequence.
  if (!bytes.empty()) last_byte_ = now;
  return out;
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::deadline() const {
  if (state_ == State::Ground || state_ == State::Paste) return std::nullopt;
  return last_byte_ + esc_timeout_;
}

std::vector<KeyEvent> KeyDecoder::expire(Clock::time_point now) {
  std::vector<KeyEvent> out;
  const auto due = deadline();
  if (!due || now < *due) return out;
  // Only these three cases yield a key; a half-read character, mouse report or CSI with parameters
  // just ends at the reset below.
  if (state_ == State::Escape) out.push_back(KeyEvent::of(Key::Esc));
  if (state_ == State::Csi && csi_length_ == 0) out.push_back(KeyEvent::character(U'[', Mod::Alt));
  if (state_ == State::Ss3) out.push_back(KeyEvent::character(U'O', Mod::Alt));
  reset();
  return out;
}

namespace {

// Final bytes of the arrow, Home/End and F1-F4 sequences (CSI or SS3, any modifiers).
bool names_a_key(unsigned char byte) {
  return std::string_view("ABCDHFPQRS").find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

void KeyDecoder::step(unsigned char byte, std::vector<KeyEvent>& out) {
  switch (state_) {
    case State::Ground:
      return ground(byte, Mod::None, out);
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi, csi_length_ = 0;
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else if (byte == kEsc) {
        out.push_back(KeyEvent::of(Key::Esc));  // the first of two; the second now waits
      } else {
        // Reset goes first because ground() may itself enter Utf8, which a later reset would undo.
        reset();
        ground(byte, Mod::Alt, out);
      }
      return;
    case State::Csi:
      if (byte == '<' && csi_length_ == 0) {
        state_ = State::MouseSgr;
        sgr_[0] = sgr_[1] = sgr_[2] = 0;
        sgr_at_ = 0, sgr_digit_ = false, sgr_bad_ = false;
        return;
      }
      if (byte >= 0x40 && byte <= 0x7e) return csi_final(byte, out);
      if (byte >= 0x20 && byte <= 0x3f) {
        // The length counts on past the array, which is how csi_final() knows that the parameters
        // did not fit.
        if (csi_length_ < sizeof csi_) csi_[csi_length_] = static_cast<char>(byte);
        ++csi_length_;
        return;
      }
      reset();
      return ground(byte, Mod::None, out);
    case State::Ss3:
      reset();
      if (byte < 0x40 || byte > 0x7e) return ground(byte, Mod::None, out);
      if (names_a_key(byte)) out.push_back(named_key(byte));
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        reset();
        return ground(byte, Mod::None, out);
      }
      // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 = 0xE9.
      utf8_cp_ = (utf8_cp_ << 6) | (byte & 0x3F);
      if (--utf8_due_ > 0) return;
      reset();
      // The minimum rejects overlong forms: E0 80 80 decodes to 0, below the 0x800 that three
      // bytes must reach, and is dropped.
      if (utf8_cp_ >= utf8_min_ && is_scalar(utf8_cp_))
        out.push_back(KeyEvent::character(utf8_cp_, utf8_mods_));
      return;
    case State::MouseX10:
      // The three bytes are counted without being looked at, since their values may equal letters
      // or control bytes.
      if (--mouse_due_ == 0) reset();
      return;
    case State::MouseSgr:
      return mouse_sgr(byte, out);
    case State::Paste:
      if (byte == static_cast<unsigned char>(kPasteEnd[paste_matched_])) {
        if (++paste_matched_ == kPasteEnd.size()) reset();
      } else {
        // ESC occurs only at the start of the end marker, so after a mismatch the match can resume
        // at 1 or 0 and nowhere else.
        paste_matched_ = byte == kEsc ? 1 : 0;
      }
      return;
  }
}

void KeyDecoder::ground(unsigned char byte, Mod mods, std::vector<KeyEvent>& out) {
  if (byte == kEsc) {
    state_ = State::Escape;
  } else if (byte < 0x20 || byte == 0x7f) {
    out.push_back(control_key(byte, mods));
  } else if (byte < 0x80) {
    out.push_back(KeyEvent::character(byte, mods));
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::Utf8;
    utf8_due_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    // Keeps the lead byte's payload: the mask is 0x1F, 0x0F or 0x07 for one, two or three bytes
    // due.
    utf8_cp_ = byte & (0x3F >> utf8_due_);
    utf8_min_ = utf8_due_ == 1 ? 0x80 : utf8_due_ == 2 ? 0x800 : 0x10000;
    utf8_mods_ = mods;
  }
  // Anything else (a stray continuation byte, C0/C1 leads that cannot start UTF-8) is dropped.
}

void KeyDecoder::csi_final(unsigned char byte, std::vector<KeyEvent>& out) {
  const std::string_view params(csi_, csi_length_ <= sizeof csi_ ? csi_length_ : 0);
  reset();
  if (byte == 'Z' && csi_length_ == 0) {
    out.push_back(KeyEvent::of(Key::BackTab, Mod::Shift));
  } else if (byte == 'M' && csi_length_ == 0) {
    // Set after the reset above, which would otherwise put the state back to Ground.
    state_ = State::MouseX10, mouse_due_ = 3;  // ESC [ M then three raw bytes
  } else if (byte == '~' && params == kPasteStart) {
    state_ = State::Paste, paste_matched_ = 0;
  } else if ((byte == '~' || names_a_key(byte)) && !params.starts_with('<')) {
    // Arrows, Home/End, editing and function keys; an arrow with modifiers stays Other.
    out.push_back(params.empty() ? named_key(byte) : KeyEvent::of(Key::Other));
  }
}

// Digits and semicolons up to the final byte, as any CSI sequence; a report of any length is
// read without keeping more than its three numbers.
void KeyDecoder::mouse_sgr(unsigned char byte, std::vector<KeyEvent>& out) {
  if (byte >= '0' && byte <= '9') {
    const unsigned value = sgr_[sgr_at_] * 10u + (byte - '0');
    if (value > max_mouse_number) {
      // A number past the limit only marks the report bad; reading goes on to the final byte so
      // that the rest is not taken for typed keys.
      sgr_bad_ = true;
    } else {
      sgr_[sgr_at_] = static_cast<std::uint16_t>(value);
    }
    sgr_digit_ = true;
  } else if (byte == ';') {
    // Catches an empty number, as in "0;;5", and a fourth one.
    if (!sgr_digit_ || sgr_at_ == 2) sgr_bad_ = true;
    if (sgr_at_ < 2) ++sgr_at_;
    sgr_digit_ = false;
  } else if (byte >= 0x20 && byte <= 0x3f) {
    sgr_bad_ = true;
  } else if (byte >= 0x40 && byte <= 0x7e) {
    reset();
    if (!sgr_bad_ && sgr_digit_ && sgr_at_ == 2) mouse_report(byte, out);
  } else {
    reset();
    ground(byte, Mod::None, out);
  }
}

void KeyDecoder::mouse_report(unsigned char final_byte, std::vector<KeyEvent>& out) const {
  // Button codes: 0-2 the buttons, 64 and 65 the wheel; +4 Shift, +8 Alt, +16 Control, +32 a
  // motion. M a press, m a release.
  const unsigned code = sgr_[0];
  const std::uint16_t column = sgr_[1];
  const std::uint16_t row = sgr_[2];
  // Reports count cells from 1, so a 0 must go before the subtraction below, where it would become
  // 65535.
  if (!report_mouse_ || final_byte != 'M' || column == 0 || row == 0) return;
  Mod mods = Mod::None;
  if (code & 4) mods = mods | Mod::Shift;
  if (code & 8) mods = mods | Mod::Alt;
  if (code & 16) mods = mods | Mod::Control;
  Key key;
  // Clears the modifier bits 4, 8 and 16 but keeps 32, so motion falls to the default. Code 68
  // becomes 64: WheelUp with Shift.
  switch (code & ~28u) {
    case 0:
      key = Key::Click;
      break;
    case 64:
      key = Key::WheelUp;
      break;
    case 65:
      key = Key::WheelDown;
      break;
    default:
      return;
  }
  out.push_back(KeyEvent::mouse(key, static_cast<std::uint16_t>(column - 1),
                                static_cast<std::uint16_t>(row - 1), mods));
}

KeyEvent KeyDecoder::named_key(unsigned char final_byte) const {
  if (name_arrows_) {
    switch (final_byte) {
      case 'A':
        return KeyEvent::of(Key::Up);
      case 'B':
        return KeyEvent::of(Key::Down);
      case 'C':
        return KeyEvent::of(Key::Right);
      case 'D':
        return KeyEvent::of(Key::Left);
      default:
        break;
    }
  }
  // Reached by the arrows while they are unnamed, and by the other final bytes, '~' among them, in
  // either mode.
  return KeyEvent::of(Key::Other);
}

}  // namespace ladderscope::term
