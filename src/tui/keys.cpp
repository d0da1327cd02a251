#include "tui/keys.hpp"

#include <string>
#include <utility>

#include "tui/text_format.hpp"
#include "unicode.hpp"

namespace ladderscope::tui {
namespace {

using term::Key;
using term::KeyEvent;
using term::Mod;

// Longest symbol the prompt takes, in bytes.
constexpr std::size_t max_symbol_bytes = 10;
// Longest alert rule the prompt takes, in bytes.
constexpr std::size_t max_alert_bytes = 40;
// A settings text takes another character while it is at most this long.
constexpr std::size_t max_setting_bytes = 63;

KeyResult stay(Mode mode) {
  return {std::move(mode), NoEffect{}};
}

// Keys that move the level cursor, when `key` is one.
std::optional<CursorMove> cursor_move(const KeyEvent& key, bool cursor_on) {
  switch (key.key) {
    case Key::Down:
      return CursorMove::Down;
    case Key::Up:
      return CursorMove::Up;
    case Key::Left:
      return CursorMove::ToBids;
    case Key::Right:
      return CursorMove::ToAsks;
    case Key::Esc:
      if (cursor_on) return CursorMove::Away;
      return std::nullopt;
    case Key::Char:
      if (key.mods != Mod::None) return std::nullopt;
      if (key.ch == U'j') return CursorMove::Down;
      if (key.ch == U'k') return CursorMove::Up;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

KeyResult normal_key(const KeyEvent& key, const KeyContext& context) {
  if (const auto move = cursor_move(key, context.cursor_on)) return {Normal{}, MoveCursor{*move}};
  if (!key.is_char()) return stay(Normal{});
  switch (key.ch) {
    case U'+':
    case U'=':
      if (context.depth < context.max_depth) return {Normal{}, SetDepth{context.depth + 1}};
      return stay(Normal{});
    case U'-':
      if (context.depth >= 2) return {Normal{}, SetDepth{context.depth - 1}};
      return stay(Normal{});
    case U'/':
    case U's':
      return stay(SymbolInput{});
    case U'?':
    case U'h':
      return stay(Help{});
    case U'c':
      if (key.mods == Mod::Control) return {Normal{}, Leave{Quit{}}};
      if (term::has(key.mods, Mod::Control)) return stay(Normal{});
      return {Normal{}, ToggleChart{}};
    case U'l':
      return {Normal{}, ToggleLuld{}};
    case U'o':
      return stay(context.opening_form);
    case U'v':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, ToggleCumulative{}};
    case U'w':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, ToggleWalls{}};
    case U'd':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, ToggleChanges{}};
    case U'f':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, CycleTapeFilter{}};
    case U'a':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, ToggleAggressor{}};
    case U'!':
      return stay(AlertInput{});
    case U'm':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, ToggleHeatmap{}};
    case U',':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, ScaleHeatInterval{false}};
    case U'.':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, ScaleHeatInterval{true}};
    case U'g':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, CycleHeatGrouping{}};
    case U'p':
      if (key.mods != Mod::None) return stay(Normal{});
      return {Normal{}, ToggleVolumeAtPrice{}};
    case U'q':
      if (term::has(key.mods, Mod::Control)) return stay(Normal{});
      return {Normal{}, Leave{Quit{}}};
    case U'z':
      if (key.mods == Mod::Control) return {Normal{}, Suspend{}};
      return stay(Normal{});
    default:
      return stay(Normal{});
  }
}

// The prompt keeps a refused rule's reason until the text is edited; the parser's own list of
// forms is left out, the prompt shows them.
KeyResult alert_key(AlertInput prompt, const KeyEvent& key) {
  switch (key.key) {
    case Key::Char:
      if (key.mods != Mod::None && key.mods != Mod::Shift) return stay(std::move(prompt));
      if (prompt.text.size() < max_alert_bytes) prompt.text += key.text();
      prompt.error.clear();
      return stay(std::move(prompt));
    case Key::Backspace:
      pop_last_char(prompt.text);
      prompt.error.clear();
      return stay(std::move(prompt));
    case Key::Enter: {
      auto rule = parse_alert_rule(prompt.text);
      if (!rule) {
        std::string why = rule.error().describe();
        if (const auto forms = why.find("; use "); forms != std::string::npos) why.resize(forms);
        prompt.error = std::move(why);
        return stay(std::move(prompt));
      }
      return {Normal{}, AddAlert{std::move(*rule)}};
    }
    case Key::Esc:
      return stay(Normal{});
    default:
      return stay(std::move(prompt));
  }
}

KeyResult symbol_key(SymbolInput prompt, const KeyEvent& key) {
  switch (key.key) {
    case Key::Char:
      if (prompt.text.size() < max_symbol_bytes) {
        const char32_t ch = key.ch >= U'a' && key.ch <= U'z' ? key.ch - U'a' + U'A' : key.ch;
        prompt.text += KeyEvent::character(ch).text();
      }
      return stay(std::move(prompt));
    case Key::Backspace:
      pop_last_char(prompt.text);
      return stay(std::move(prompt));
    case Key::Enter: {
      std::string symbol = to_upper(trim(prompt.text));
      if (symbol.empty()) return stay(Normal{});
      return {Normal{}, Leave{SwitchSymbol{std::move(symbol)}}};
    }
    case Key::Esc:
      return stay(Normal{});
    default:
      return stay(std::move(prompt));
  }
}

KeyResult settings_key(Settings form, const KeyEvent& key) {
  std::string& focused = form.fields[form.focus];
  switch (key.key) {
    case Key::Char:
      if (focused.size() <= max_setting_bytes) focused += key.text();
      return stay(std::move(form));
    case Key::Backspace:
      pop_last_char(focused);
      return stay(std::move(form));
    case Key::Tab:
      form.focus = (form.focus + 1) % field::count;
      return stay(std::move(form));
    case Key::BackTab:
      form.focus = (form.focus + field::count - 1) % field::count;
      return stay(std::move(form));
    case Key::Enter: {
      const auto port = parse_port(form.fields[field::port]);
      if (!port) return stay(std::move(form));
      return {Normal{}, SaveSettings{std::move(form), *port}};
    }
    case Key::Esc:
      return stay(Normal{});
    default:
      break;
  }
  return stay(std::move(form));
}

}  // namespace

Settings opening_form(const TuiState& state) {
  Settings form;
  form.fields[field::protocol] = state.protocol;
  form.fields[field::remote] = state.remote;
  form.fields[field::quic_url] = state.quic_url;
  form.fields[field::host] = state.host;
  form.fields[field::port] = std::to_string(state.port);
  form.fields[field::api_key] = state.api_key;
  return form;
}

KeyResult handle_key(Mode mode, const term::KeyEvent& key, const KeyContext& context) {
  if (std::holds_alternative<Normal>(mode)) return normal_key(key, context);
  if (auto* prompt = std::get_if<SymbolInput>(&mode)) return symbol_key(std::move(*prompt), key);
  if (std::holds_alternative<Help>(mode)) return stay(Normal{});
  if (auto* alert = std::get_if<AlertInput>(&mode)) return alert_key(std::move(*alert), key);
  return settings_key(std::move(std::get<Settings>(mode)), key);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace ladderscope::tui
