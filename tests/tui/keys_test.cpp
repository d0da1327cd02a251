/*
 * Drives handle_key, which takes a mode, a key and a context and returns the next mode together
 * with an effect for the caller to carry out. The tests carry out no effects: they compare the
 * returned values and move the mode of one result into the next call. The context supplies what a
 * mode does not hold, such as the depth and its limit, whether the cursor is on, the form to open
 * and the bindings. Normal mode looks keys up in the bindings, while the prompts, the form and the
 * help read them in their own way. opening_form and parse_port are also tested directly.
 */
#include "tui/keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ladderscope::tui {
namespace {

using term::Key;
using term::KeyEvent;
using term::Mod;

constexpr KeyEvent ch(char32_t c, Mod mods = Mod::None) {
  return KeyEvent::character(c, mods);
}
constexpr KeyEvent key(Key k, Mod mods = Mod::None) {
  return KeyEvent::of(k, mods);
}

Settings session_form() {
  Settings form;
  form.fields = {"ws", "wss://relay/api/ws/l2", "quic://relay:4433", "10.0.0.2", "30401", "k3y"};
  return form;
}

// Sets neither cursor_on nor keys; with those left as they are, the tests expect no cursor and the
// default bindings.
KeyContext context(std::size_t depth = 5, std::size_t max_depth = 10) {
  return KeyContext{.depth = depth, .max_depth = max_depth, .opening_form = session_form()};
}

// Feeds `keys` one after the other from `mode`, stopping at the first key with an effect.
KeyResult press(Mode mode, std::initializer_list<KeyEvent> keys,
                const KeyContext& ctx = context()) {
  KeyResult result{std::move(mode), NoEffect{}};
  for (const auto& k : keys) {
    // The whole result is replaced on each key, so text typed so far travels on only through the
    // mode moved in here.
    result = handle_key(std::move(result.mode), k, ctx);
    // Without the stop, the next key's result would overwrite the effect and the caller would not
    // see it.
    if (!std::holds_alternative<NoEffect>(result.effect)) break;
  }
  return result;
}

// Feeds one char at a time, so it suits ASCII only: é would arrive as two separate bytes, which is
// why tests with é build a key event instead. Unlike press, it does not stop at an effect.
KeyResult type(Mode mode, const std::string& text) {
  KeyResult result{std::move(mode), NoEffect{}};
  for (const char c : text) result = handle_key(std::move(result.mode), ch(c), context());
  return result;
}

TEST(NormalKeys, FollowTheKeyTable) {
  struct Case {
    KeyEvent key;
    std::size_t depth;
    Mode mode;
    KeyEffect effect;
  };
  // A depth effect comes only with a real change: = at 9 gives SetDepth 10, + at the limit of 10
  // gives nothing, and - goes from 2 to 1 and stops there. Opening the prompt, the help or the
  // form is a change of mode without an effect.
  const Case cases[] = {
      {ch('+'), 5, Normal{}, SetDepth{6}},
      {ch('='), 9, Normal{}, SetDepth{10}},
      {ch('+'), 10, Normal{}, NoEffect{}},  // at max_depth
      {ch('-'), 5, Normal{}, SetDepth{4}},
      {ch('-'), 2, Normal{}, SetDepth{1}},
      {ch('-'), 1, Normal{}, NoEffect{}},
      {ch('/'), 5, SymbolInput{}, NoEffect{}},
      {ch('s'), 5, SymbolInput{}, NoEffect{}},
      {ch('?'), 5, Help{}, NoEffect{}},
      {ch('h'), 5, Help{}, NoEffect{}},
      {key(Key::Other), 5, Normal{}, NoEffect{}},  // an arrow key
      {ch('c'), 5, Normal{}, ToggleChart{}},
      {ch('c', Mod::Alt), 5, Normal{}, ToggleChart{}},
      {ch('c', Mod::Control), 5, Normal{}, Leave{Quit{}}},
      {ch('c', Mod::Control | Mod::Alt), 5, Normal{}, NoEffect{}},
      {ch('l'), 5, Normal{}, ToggleLuld{}},
      {ch('o'), 5, session_form(), NoEffect{}},
      {ch('q'), 5, Normal{}, Leave{Quit{}}},
      {ch('q', Mod::Alt), 5, Normal{}, Leave{Quit{}}},
      {ch('q', Mod::Control), 5, Normal{}, NoEffect{}},
      {ch('Q'), 5, Normal{}, NoEffect{}},
      {ch('z', Mod::Control), 5, Normal{}, Suspend{}},
      {ch('z', Mod::Control | Mod::Alt), 5, Normal{}, NoEffect{}},
      {ch('z'), 5, Normal{}, NoEffect{}},
      {ch('C'), 5, Normal{}, NoEffect{}},
      {ch('x'), 5, Normal{}, NoEffect{}},
      {key(Key::Enter), 5, Normal{}, NoEffect{}},
      {key(Key::Esc), 5, Normal{}, NoEffect{}},
      {key(Key::Tab), 5, Normal{}, NoEffect{}},
  };
  for (const auto& c : cases) {
    const KeyResult result = handle_key(Normal{}, c.key, context(c.depth, 10));
    EXPECT_EQ(result.mode, c.mode) << c.key << " at depth " << c.depth;
    EXPECT_EQ(result.effect, c.effect) << c.key << " at depth " << c.depth;
  }
}

TEST(NormalKeys, BookReadingKeysToggleAndMoveTheCursor) {
  struct Case {
    KeyEvent key;
    bool cursor_on;
    KeyEffect effect;
  };
  // cursor_on decides what Esc does: with a cursor it gives MoveCursor Away, without one nothing.
  // Down gives a move even with the cursor off, so placing the first cursor is left to whoever
  // carries out the effect. The flag of ScaleHeatInterval tells the comma (false) from the full
  // stop (true).
  const Case cases[] = {
      {ch('v'), false, ToggleCumulative{}},
      {ch('w'), false, ToggleWalls{}},
      {ch('d'), false, ToggleChanges{}},
      {ch('f'), false, CycleTapeFilter{}},
      {ch('a'), true, ToggleAggressor{}},
      {ch('F'), false, NoEffect{}},
      {ch('a', Mod::Control), false, NoEffect{}},
      {ch('j'), false, MoveCursor{CursorMove::Down}},
      {ch('k'), true, MoveCursor{CursorMove::Up}},
      {key(Key::Down), false, MoveCursor{CursorMove::Down}},
      {key(Key::Up), true, MoveCursor{CursorMove::Up}},
      {key(Key::Left), true, MoveCursor{CursorMove::ToBids}},
      {key(Key::Right), false, MoveCursor{CursorMove::ToAsks}},
      {key(Key::Esc), true, MoveCursor{CursorMove::Away}},
      {key(Key::Esc), false, NoEffect{}},  // nothing to remove
      {ch('V'), false, NoEffect{}},
      {ch('d', Mod::Control), false, NoEffect{}},
      {ch('j', Mod::Alt), false, NoEffect{}},
      {ch('m'), false, ToggleHeatmap{}},
      {ch(','), false, ScaleHeatInterval{false}},
      {ch('.'), false, ScaleHeatInterval{true}},
      {ch('g'), false, CycleHeatGrouping{}},
      {ch('p'), false, ToggleVolumeAtPrice{}},
      {ch('u'), false, SaveViews{}},
      {ch('U'), false, NoEffect{}},
      {ch('M'), false, NoEffect{}},
      {ch('m', Mod::Alt), false, NoEffect{}},
      {ch('g', Mod::Control), false, NoEffect{}},
  };
  for (const auto& c : cases) {
    KeyContext ctx = context();
    ctx.cursor_on = c.cursor_on;
    const KeyResult result = handle_key(Normal{}, c.key, ctx);
    EXPECT_EQ(result.mode, Mode(Normal{})) << c.key;
    EXPECT_EQ(result.effect, c.effect) << c.key;
  }
  // Outside Normal the same keys keep their meaning there: typed, or closing the help.
  EXPECT_EQ(handle_key(SymbolInput{}, ch('v'), context()).mode, Mode(SymbolInput{"V"}));
  EXPECT_EQ(handle_key(Help{}, key(Key::Down), context()).mode, Mode(Normal{}));
}

TEST(NormalKeys, FollowTheBindingsInTheContext) {
  // chart can take j because cursor_down gives it up for n, and the empty list leaves help without
  // a key.
  const auto keys = resolve_bindings({
      {"cursor_down", {"n"}, 1},
      {"chart", {"j"}, 2},
      {"quit", {"Q"}, 3},
      {"help", {}, 4},
  });
  ASSERT_TRUE(keys.ok()) << keys.error().describe();
  KeyContext ctx = context();
  // The context holds a pointer, so the bindings must outlive each call that uses ctx; here both
  // are locals of the test.
  ctx.keys = &*keys;
  struct Case {
    KeyEvent key;
    Mode mode;
    KeyEffect effect;
  };
  // Rebinding quit to Q silences q but not Ctrl-c, and Ctrl-z still suspends. Actions without an
  // entry, such as cursor_up on k, keep their defaults.
  const Case cases[] = {
      {ch('n'), Normal{}, MoveCursor{CursorMove::Down}},
      {key(Key::Down), Normal{}, NoEffect{}},  // cursor_down has only n now
      {ch('j'), Normal{}, ToggleChart{}},
      {ch('c'), Normal{}, NoEffect{}},
      {ch('Q'), Normal{}, Leave{Quit{}}},
      {ch('q'), Normal{}, NoEffect{}},
      {ch('c', Mod::Control), Normal{}, Leave{Quit{}}},
      {ch('z', Mod::Control), Normal{}, Suspend{}},
      {ch('?'), Normal{}, NoEffect{}},  // help unbound
      {ch('k'), Normal{}, MoveCursor{CursorMove::Up}},
      {ch('+'), Normal{}, SetDepth{6}},
  };
  for (const auto& c : cases) {
    const KeyResult result = handle_key(Normal{}, c.key, ctx);
    EXPECT_EQ(result.mode, c.mode) << c.key;
    EXPECT_EQ(result.effect, c.effect) << c.key;
  }
  // Other modes keep their keys whatever Normal mode's are.
  EXPECT_EQ(handle_key(SymbolInput{}, ch('j'), ctx).mode, Mode(SymbolInput{"J"}));
  EXPECT_EQ(handle_key(Help{}, ch('n'), ctx).mode, Mode(Normal{}));
}

TEST(NormalKeys, SettingsFormOpensOnTheSessionTextsWithFocusOnTheProtocol) {
  TuiState state = make_state("AAPL", 10, false, false);
  state.protocol = "quic";
  state.remote = "wss://r";
  state.quic_url = "quic://q:4433";
  state.host = "127.0.0.1";
  state.port = 7497;
  state.api_key = "";
  // The port number becomes text because the form edits strings; Enter has to parse it back. An
  // empty api_key still fills its place as an empty field.
  const Settings form = opening_form(state);
  EXPECT_THAT(form.fields,
              ::testing::ElementsAre("quic", "wss://r", "quic://q:4433", "127.0.0.1", "7497", ""));
  EXPECT_EQ(form.focus, 0u);
}

TEST(SymbolPromptKeys, UpperCasesLettersAndTakesAtMostTenBytes) {
  EXPECT_EQ(type(SymbolInput{}, "msft").mode, Mode(SymbolInput{"MSFT"}));
  // Ten letters fill the limit, so the eleventh, k, is dropped.
  EXPECT_EQ(type(SymbolInput{}, "abcdefghijk").mode, Mode(SymbolInput{"ABCDEFGHIJ"}));
  EXPECT_EQ(type(SymbolInput{}, "brk.b 1").mode, Mode(SymbolInput{"BRK.B 1"}));
  // The limit is tested before the character is added: nine bytes leave room, and the two bytes of
  // é bring the text to eleven. Below, eight letters and é make ten bytes already, so x is
  // refused.
  EXPECT_EQ(press(SymbolInput{"ABCDEFGHI"}, {ch(U'é')}).mode, Mode(SymbolInput{"ABCDEFGHIé"}))
      << "a character is taken while the text is under 10 bytes, whatever its own length";
  EXPECT_EQ(press(SymbolInput{"ABCDEFGHé"}, {ch('x')}).mode, Mode(SymbolInput{"ABCDEFGHé"}));
}

TEST(SymbolPromptKeys, EditAndLeave) {
  struct Case {
    std::string text;
    std::vector<KeyEvent> keys;
    Mode mode;
    KeyEffect effect;
  };
  // Backspace removes a whole character, so the two bytes of é go at one press. Enter trims white
  // space, including the tab and the no-break space, and leaves the session only if something
  // remains; blank text just closes the prompt. Enter also turns é into É, which typing leaves in
  // lower case.
  const Case cases[] = {
      {"AB", {key(Key::Backspace)}, SymbolInput{"A"}, NoEffect{}},
      {"Aé", {key(Key::Backspace)}, SymbolInput{"A"}, NoEffect{}},
      {"", {key(Key::Backspace)}, SymbolInput{""}, NoEffect{}},
      {"  ", {key(Key::Enter)}, Normal{}, NoEffect{}},
      {"", {key(Key::Enter)}, Normal{}, NoEffect{}},
      {" BRK.B ", {key(Key::Enter)}, Normal{}, Leave{SwitchSymbol{"BRK.B"}}},
      {"\tMSFT\u00a0", {key(Key::Enter)}, Normal{}, Leave{SwitchSymbol{"MSFT"}}},
      {"é", {key(Key::Enter)}, Normal{}, Leave{SwitchSymbol{"É"}}},
      {"MSFT", {key(Key::Esc)}, Normal{}, NoEffect{}},
      {"MSFT", {key(Key::Tab)}, SymbolInput{"MSFT"}, NoEffect{}},
      {"MSFT", {key(Key::BackTab, Mod::Shift)}, SymbolInput{"MSFT"}, NoEffect{}},
  };
  for (const auto& c : cases) {
    // Stepped by hand because press takes an initializer_list and these keys are held in a vector.
    KeyResult result{SymbolInput{c.text}, NoEffect{}};
    for (const auto& k : c.keys) result = handle_key(std::move(result.mode), k, context());
    EXPECT_EQ(result.mode, c.mode) << "'" << c.text << "'";
    EXPECT_EQ(result.effect, c.effect) << "'" << c.text << "'";
  }
}

// Control-z suspends only from the panels: in a prompt or the form it is typed as before.
TEST(SymbolPromptKeys, ControlZIsTypedNotASuspend) {
  // The prompt ignores the modifier and sees a plain z, which it turns into a capital like other
  // typed letters.
  const KeyResult typed = press(SymbolInput{"AB"}, {ch('z', Mod::Control)});
  EXPECT_EQ(typed.mode, Mode(SymbolInput{"ABZ"}));
  EXPECT_EQ(typed.effect, KeyEffect(NoEffect{}));
  const KeyResult in_form = handle_key(session_form(), ch('z', Mod::Control), context());
  EXPECT_EQ(in_form.effect, KeyEffect(NoEffect{}));
  EXPECT_TRUE(std::holds_alternative<Settings>(in_form.mode));
  // The help closes on this key as on others, and the closing key must not suspend as well.
  const KeyResult in_help = handle_key(Help{}, ch('z', Mod::Control), context());
  EXPECT_EQ(in_help.mode, Mode(Normal{}));
  EXPECT_EQ(in_help.effect, KeyEffect(NoEffect{}));
}

TEST(AlertPromptKeys, ExclamationOpensItEnterAddsAValidRuleAndRefusesTheRest) {
  EXPECT_EQ(press(Normal{}, {ch('!')}).mode, Mode(AlertInput{}));

  // Dereferences at once, so the texts given to it must be valid rules. Expected effects thus
  // compare parsed rules: mcsw typed in lower case has to equal the rule read from MCSW.
  const auto rule = [](const char* text) { return *parse_alert_rule(text); };
  struct Case {
    AlertInput prompt;
    std::vector<KeyEvent> keys;
    Mode mode;
    KeyEffect effect;
  };
  // Each prompt pairs the text with the reason of the last refusal. A refused Enter keeps the text
  // and fills in the reason; the next edit empties it again, as % does when it completes luld<=1%.
  // Here q is typed like other characters, while Ctrl-c neither quits nor changes the text.
  const Case cases[] = {
      {{"price>=41", ""}, {ch('2')}, AlertInput{"price>=412", ""}, NoEffect{}},
      {{"price>=412", ""}, {key(Key::Enter)}, Normal{}, AddAlert{rule("price>=412")}},
      {{"mcsw:print>=5000", ""}, {key(Key::Enter)}, Normal{}, AddAlert{rule("MCSW:print>=5000")}},
      // Refused: the prompt stays with the reason, without the list of forms it shows anyway.
      {{"price>", ""},
       {key(Key::Enter)},
       AlertInput{"price>", "unknown alert rule 'price>'"},
       NoEffect{}},
      {{"luld<=1", ""},
       {key(Key::Enter)},
       AlertInput{"luld<=1", "alert rule 'luld<=1' needs a percentage, e.g. luld<=1%"},
       NoEffect{}},
      {{"", ""}, {key(Key::Enter)}, AlertInput{"", "empty alert rule"}, NoEffect{}},
      // Editing clears the reason; Esc leaves without a rule.
      {{"luld<=1", "why"}, {ch('%')}, AlertInput{"luld<=1%", ""}, NoEffect{}},
      {{"luld<=1", "why"}, {key(Key::Backspace)}, AlertInput{"luld<=", ""}, NoEffect{}},
      {{"price>=1", ""}, {key(Key::Esc)}, Normal{}, NoEffect{}},
      {{"price>=1", ""}, {ch('c', Mod::Control)}, AlertInput{"price>=1", ""}, NoEffect{}},
      {{"price>=1", ""}, {ch('q')}, AlertInput{"price>=1q", ""}, NoEffect{}},
  };
  for (const auto& c : cases) {
    KeyResult result{c.prompt, NoEffect{}};
    for (const auto& k : c.keys) result = handle_key(std::move(result.mode), k, context());
    EXPECT_EQ(result.mode, c.mode) << "'" << c.prompt.text << "'";
    EXPECT_EQ(result.effect, c.effect) << "'" << c.prompt.text << "'";
  }
  // The last 20 of the 60 digits are dropped silently, with no reason set.
  EXPECT_EQ(type(AlertInput{}, std::string(60, '9')).mode,
            Mode(AlertInput{std::string(40, '9'), ""}))
      << "at most 40 bytes";
}

TEST(HelpKeys, AnyKeyClosesTheHelpAndDoesNothingElse) {
  // q and Ctrl-c would quit and + would change the depth in Normal mode. Closing the help must use
  // the key up, so no effect may come with it.
  for (const auto& k : {ch('q'), ch('c', Mod::Control), ch('+'), key(Key::Esc), key(Key::Enter),
                        key(Key::BackTab, Mod::Shift), key(Key::Other)}) {
    const KeyResult result = handle_key(Help{}, k, context());
    EXPECT_EQ(result.mode, Mode(Normal{})) << k;
    EXPECT_EQ(result.effect, KeyEffect(NoEffect{})) << k;
  }
}

TEST(SettingsKeys, EditTheFocusedFieldAndMoveTheFocusRound) {
  Settings form = session_form();
  form.focus = field::host;
  auto result = press(form, {key(Key::Backspace), ch('9'), ch('Z')});
  // Copied from the form, so the comparison also fails if the focus or another field changes.
  Settings expected = form;
  expected.fields[field::host] = "10.0.0.9Z";
  EXPECT_EQ(result.mode, Mode(expected)) << "characters are taken as typed";

  // A field holds up to 64 bytes: 63 take one more, and at 64 the typed b is dropped.
  form.fields[field::host] = std::string(63, 'a');
  EXPECT_EQ(std::get<Settings>(press(form, {ch('b')}).mode).fields[field::host],
            std::string(63, 'a') + "b");
  form.fields[field::host] = std::string(64, 'a');
  EXPECT_EQ(std::get<Settings>(press(form, {ch('b')}).mode).fields[field::host],
            std::string(64, 'a'));

  struct Move {
    std::size_t from;
    KeyEvent key;
    std::size_t to;
  };
  // With six fields the focus wraps at both ends: Tab goes from 5 to 0 and BackTab from 0 to 5.
  for (const auto& m :
       {Move{0, key(Key::Tab), 1}, Move{4, key(Key::Tab), 5}, Move{5, key(Key::Tab), 0},
        Move{0, key(Key::BackTab, Mod::Shift), 5}, Move{1, key(Key::BackTab, Mod::Shift), 0}}) {
    Settings moving = session_form();
    moving.focus = m.from;
    const auto moved = std::get<Settings>(handle_key(moving, m.key, context()).mode);
    EXPECT_EQ(moved.focus, m.to) << m.from << " " << m.key;
    // Moving the focus must leave the texts alone, so a tab is not typed into a field.
    EXPECT_EQ(moved.fields, moving.fields);
  }
}

TEST(SettingsKeys, EnterSavesOnlyWithAValidPortAndEscDropsTheEdits) {
  Settings form = session_form();
  form.fields[field::port] = "+8080";
  auto result = press(form, {key(Key::Enter)});
  EXPECT_EQ(result.mode, Mode(Normal{}));
  // The effect carries the port twice: as typed, "+8080", inside the form, and as the number 8080.
  EXPECT_EQ(result.effect, KeyEffect(SaveSettings{form, 8080}));

  for (const char* bad : {"65536", "80a", "-1", "", "+", "-", " 80"}) {
    // Only the port differs from the form that was just saved, so the port alone causes each
    // refusal.
    form.fields[field::port] = bad;
    result = press(form, {key(Key::Enter)});
    EXPECT_EQ(result.mode, Mode(form)) << "'" << bad << "' keeps the form open";
    EXPECT_EQ(result.effect, KeyEffect(NoEffect{})) << bad;
  }

  // The port is valid again, so it is Esc, and not a refusal, that keeps the edits from being
  // saved.
  form.fields[field::port] = "30401";
  result = press(form, {ch('x'), key(Key::Tab), ch('y'), key(Key::Esc)});
  EXPECT_EQ(result.mode, Mode(Normal{}));
  EXPECT_EQ(result.effect, KeyEffect(NoEffect{})) << "Esc saves nothing, even after edits";
}

TEST(SettingsKeys, PortParsingAcceptsOnlyPlainSixteenBitNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // One leading plus and leading zeros are accepted, but a minus is refused even before 0, and so
  // is a space on either side. 65535 is the largest value that fits in 16 bits; 65536 and the
  // eleven-digit number must fail and not wrap round. The last text is a digit outside ASCII,
  // which does not count as one here.
  const Case cases[] = {
      {"0", 0},      {"65535", 65535}, {"+8080", 8080},
      {"00080", 80}, {"65536", {}},    {"99999999999", {}},
      {"80a", {}},   {"-1", {}},       {"-0", {}},
      {"", {}},      {"+", {}},        {"-", {}},
      {"++1", {}},   {" 80", {}},      {"80 ", {}},
      {"٣", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << "'" << c.text << "'";
}

}  // namespace
}  // namespace ladderscope::tui
