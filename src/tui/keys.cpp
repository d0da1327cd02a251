/*
 * Works out what one key press does, without carrying it out. handle_key passes the mode to that
 * mode's handler, which returns the next mode and one effect for the caller to perform. Text being
 * typed lives inside the mode value, so it is moved in and out on each key and is gone once a
 * handler returns another mode.
 */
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

// A result without an effect. The mode given need not be the current one: stay(SymbolInput{})
// opens the prompt.
KeyResult stay(Mode mode) {
  return {std::move(mode), NoEffect{}};
}

KeyResult normal_key(const KeyEvent& key, const KeyContext& context) {
  const KeyBindings& keys = context.keys ? *context.keys : default_bindings();
  const auto action = keys.action_for(key);
  if (!action) return stay(Normal{});
  switch (*action) {
    case Action::symbol:
      return stay(SymbolInput{});
    case Action::depth_more:
      // At max_depth the key does nothing, so SetDepth never asks for more than the maximum.
      if (context.depth < context.max_depth) return {Normal{}, SetDepth{context.depth + 1}};
      return stay(Normal{});
    case Action::depth_less:
      // Depth 2 goes to 1 and 1 stays. The test also keeps an unsigned depth of 0 from wrapping to
      // a huge value.
      if (context.depth >= 2) return {Normal{}, SetDepth{context.depth - 1}};
      return stay(Normal{});
    case Action::luld:
      return {Normal{}, ToggleLuld{}};
    case Action::chart:
      return {Normal{}, ToggleChart{}};
    case Action::settings:
      // Copies the context's form, so each opening starts from the session's texts and not from
      // edits dropped earlier.
      return stay(context.opening_form);
    case Action::help:
      return stay(Help{});
    case Action::quit:
      return {Normal{}, Leave{Quit{}}};
    case Action::cumulative:
      return {Normal{}, ToggleCumulative{}};
    case Action::cursor_down:
      return {Normal{}, MoveCursor{CursorMove::Down}};
    case Action::cursor_up:
      return {Normal{}, MoveCursor{CursorMove::Up}};
    case Action::cursor_bids:
      return {Normal{}, MoveCursor{CursorMove::ToBids}};
    case Action::cursor_asks:
      return {Normal{}, MoveCursor{CursorMove::ToAsks}};
    case Action::cursor_away:
      // Without a cursor on screen the key has no effect, so the caller gets no move to act on.
      if (context.cursor_on) return {Normal{}, MoveCursor{CursorMove::Away}};
      return stay(Normal{});
    case Action::walls:
      return {Normal{}, ToggleWalls{}};
    case Action::size_changes:
      return {Normal{}, ToggleChanges{}};
    case Action::tape_filter:
      return {Normal{}, CycleTapeFilter{}};
    case Action::aggressor:
      return {Normal{}, ToggleAggressor{}};
    case Action::alert:
      return stay(AlertInput{});
    case Action::heatmap:
      return {Normal{}, ToggleHeatmap{}};
    case Action::heat_interval_shorter:
      return {Normal{}, ScaleHeatInterval{false}};
    case Action::heat_interval_longer:
      return {Normal{}, ScaleHeatInterval{true}};
    case Action::heat_grouping:
      return {Normal{}, CycleHeatGrouping{}};
    case Action::volume_at_price:
      return {Normal{}, ToggleVolumeAtPrice{}};
    case Action::save_views:
      return {Normal{}, SaveViews{}};
    case Action::suspend:
      return {Normal{}, Suspend{}};
    case Action::replay_pause:  // the loop hands these to a replay; without one, nothing
    case Action::replay_faster:
    case Action::replay_slower:
      return stay(Normal{});
  }
  // The switch returns for each enumerator, so only a value outside the enum gets here.
  return stay(Normal{});
}

// The prompt keeps a refused rule's reason until the text is edited; the parser's own list of
// forms is left out, the prompt shows them.
KeyResult alert_key(AlertInput prompt, const KeyEvent& key) {
  switch (key.key) {
    case Key::Char:
      // Characters with Control or Alt are not text; they leave both the rule and the shown error
      // as they were.
      if (key.mods != Mod::None && key.mods != Mod::Shift) return stay(std::move(prompt));
      // A full prompt drops the character, but the error below is cleared all the same.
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
        // Cuts the reason where the list of forms starts: "bad price; use a or b" would become
        // "bad price". The typed text stays, so it can be corrected.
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
        // Upper-cases only a to z, so the prompt shows capitals while typing: 'b' is 1 past 'a'
        // and becomes 'B'. Other characters pass unchanged.
        const char32_t ch = key.ch >= U'a' && key.ch <= U'z' ? key.ch - U'a' + U'A' : key.ch;
        prompt.text += KeyEvent::character(ch).text();
      }
      return stay(std::move(prompt));
    case Key::Backspace:
      pop_last_char(prompt.text);
      return stay(std::move(prompt));
    case Key::Enter: {
      std::string symbol = to_upper(trim(prompt.text));
      // Nothing but blanks counts as no symbol: the prompt closes and the session goes on.
      if (symbol.empty()) return stay(Normal{});
      // A new symbol is a Leave effect, like quitting; the TuiAction inside tells the two apart.
      return {Normal{}, Leave{SwitchSymbol{std::move(symbol)}}};
    }
    case Key::Esc:
      return stay(Normal{});
    default:
      return stay(std::move(prompt));
  }
}

KeyResult settings_key(Settings form, const KeyEvent& key) {
  // A reference into `form`, so edits through it change the form itself. It must not be used after
  // `form` is moved from, and it needs focus below field::count, which the wrapping in Tab and
  // BackTab keeps.
  std::string& focused = form.fields[form.focus];
  switch (key.key) {
    case Key::Char:
      // Tested before appending: 63 bytes still take one more character, 64 take none.
      if (focused.size() <= max_setting_bytes) focused += key.text();
      return stay(std::move(form));
    case Key::Backspace:
      pop_last_char(focused);
      return stay(std::move(form));
    case Key::Tab:
      form.focus = (form.focus + 1) % field::count;
      return stay(std::move(form));
    case Key::BackTab:
      // Adding count before taking 1 away keeps focus 0 from going below zero; it wraps to the
      // last field.
      form.focus = (form.focus + field::count - 1) % field::count;
      return stay(std::move(form));
    case Key::Enter: {
      // Enter saves from whichever field has the focus. A port that doesn't parse keeps the form
      // open with its texts and focus unchanged.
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

// The port becomes text because the form edits strings; settings_key parses it again on Enter. The
// focus keeps its initial value.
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
  // Whatever key closes the help is used up by that and not looked up in the bindings.
  if (std::holds_alternative<Help>(mode)) return stay(Normal{});
  if (auto* alert = std::get_if<AlertInput>(&mode)) return alert_key(std::move(*alert), key);
  // Settings is what remains after the tests above. std::get throws for another alternative, so a
  // new mode needs its own test before this line.
  return settings_key(std::move(std::get<Settings>(mode)), key);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Checked after the sign is removed, so "+" alone is refused as well as an empty text.
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at each digit, so value is at most 65535 before the next step and 65535 * 10 + 9
    // fits in 32 bits, however long the text. "65536" goes from 6553 to 65536 and is refused;
    // "0080" gives 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace ladderscope::tui
