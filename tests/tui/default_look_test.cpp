// The default look, byte for byte: busy frames drawn through the frame builder and encoded at
// each colour depth, against the bytes the viewer sent before colours came from a theme.
// LADDERSCOPE_WRITE_LOOK=1 rewrites the fixtures; only for a change of look that is meant.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "escape.hpp"
#include "session/market_state.hpp"
#include "support/test_paths.hpp"
#include "term/frame_encoder.hpp"
#include "tui/frame.hpp"
#include "tui_test_support.hpp"
#include "version.hpp"

namespace ladderscope::tui {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using term::Color;
using term::ColorDepth;
using testing::row;

const Clock::time_point start = Clock::time_point(std::chrono::hours(1));

// The version names the build's commit: the fixtures hold a mark in its place.
std::string without_version(std::string bytes) {
  const std::string version = version_text;
  for (auto at = bytes.find(version); at != std::string::npos; at = bytes.find(version, at))
    bytes.replace(at, version.size(), "@VERSION@");
  return bytes;
}

std::string fixture_path(const std::string& name) {
  return ladderscope::testing::test_path("LADDERSCOPE_TUI_FIXTURES") + "/default_look/" + name +
         ".ans";
}

void expect_fixture(const std::string& name, const std::string& bytes) {
  const std::string path = fixture_path(name);
  if (const char* write = std::getenv("LADDERSCOPE_WRITE_LOOK"); write && *write == '1') {
    std::ofstream(path, std::ios::binary) << bytes;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no fixture " << path;
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes == expected) return;
  std::size_t at = 0;
  while (at < bytes.size() && at < expected.size() && bytes[at] == expected[at]) ++at;
  const std::size_t from = at > 40 ? at - 40 : 0;
  ADD_FAILURE() << name << " differs from byte " << at << " of " << expected.size()
                << "\n  expected: " << escape_controls(expected.substr(from, 120))
                << "\n  actual:   " << escape_controls(bytes.substr(from, 120));
}

// A session's screens at `now`: a busy book with a tape and a heatmap, then a quiet
// reading of it with the chart, and pop-ups over that, drawn as the frame builder draws them
// in the state's theme.
class Screens {
 public:
  explicit Screens(Theme theme = dark_theme()) {
    state.theme = std::move(theme);
    for (int i = 0; i < 8; ++i) {
      const auto at = start + seconds(i);
      depth(row(Side::Bid, i, 100.00 - 0.01 * i, 200 + 150 * i, i % 3 == 0 ? "ARCA" : ""), at);
      depth(row(Side::Ask, i, 100.01 + 0.01 * i, 300 + 100 * i, i % 2 == 0 ? "NSDQ" : ""), at);
    }
    depth(row(Side::Bid, 8, 99.99, 4000, "EDGX"), start + seconds(9));
    depth(row(Side::Ask, 8, 100.03, 250, "BATS"), start + seconds(9));
    depth(row(Side::Ask, 9, 100.03, 120, "IEX"), start + seconds(9));
    // Size changes, still shown at `now`.
    depth(DepthUpdate{2, "", Operation::Update, Side::Bid, 99.98, 900}, now - milliseconds(500));
    depth(DepthUpdate{1, "", Operation::Update, Side::Ask, 100.02, 50}, now - milliseconds(400));
    trade(100.01, 100, "10:00:01", 1);
    trade(100.00, 25'000, "10:00:02", 2);
    trade(100.00, 300, "10:00:03", 3);
    trade(100.02, 1500, "10:00:04", 4);
    trade(99.99, 800, "10:00:05", 5);
    trade(100.01, 12'000, "10:00:06", 6);
    auto& market = state.market->value;
    session::apply(market, RtVolumeUpdate{1'234'567.0, 100.004});
    session::apply(market, CompanyInfo{"Example Widgets Inc", "Tools", "Hardware"});
    session::apply(market, LuldUpdate{105.00, 95.00});
    store_relaxed(state.connected, true);
    store_relaxed(state.show_luld, true);
  }

  // Every toggle of the ladder and the tape on, the heatmap in the chart's place, a cursor on
  // the second ask, a stale warning and an alert.
  term::Buffer busy() {
    for (auto* flag : {&state.toggles.walls, &state.toggles.changes, &state.toggles.aggressor,
                       &state.toggles.heatmap, &state.toggles.volume_at_price})
      store_relaxed(*flag, true);
    stale_for(seconds(12));
    frame.copy(state, now);
    frame.move_cursor(CursorMove::ToAsks);
    frame.move_cursor(CursorMove::Down);
    frame.show_alert(AlertFiring{"MCSW", "price>=100", "100.01", 1}, now);
    return draw();
  }

  // From a fresh state: the chart, cumulative sizes, a tape filter marking large prints by
  // their ticks, a depth status, a very stale book and the key hints.
  term::Buffer quiet() {
    store_relaxed(state.show_chart, true);
    store_relaxed(state.toggles.cumulative, true);
    store_relaxed(state.toggles.tape_filter, std::int64_t{200});
    {
      std::lock_guard lock(state.market->mutex);
      state.market->value.depth_status = "rejected";
      state.market->value.price_history = {100.0, 100.02, 99.99, 100.01, 100.03, 100.0};
    }
    stale_for(seconds(40));
    return draw();
  }

  // The screen at `now`, as the builder draws it.
  term::Buffer draw(const Mode& mode = Normal{}, int width = 160, int height = 48) {
    term::Buffer buffer(width, height);
    const term::Rect heat = heatmap_area(buffer.area());
    frame.set_heat_width(static_cast<std::size_t>(heat.width));
    frame.set_heat_rows(heat.height - 2);
    render(buffer, frame.copy(state, now), state.theme);
    render_overlay(buffer, mode, state.theme);
    return buffer;
  }

  void depth(DepthUpdate update, Clock::time_point at) {
    session::apply(state.market->value, update, at,
                   steady_nanoseconds(at) - steady_nanoseconds(start));
  }
  void trade(double price, std::int64_t size, const char* time, int second) {
    const auto at = start + seconds(second);
    session::apply(state.market->value, TradeUpdate{time, price, size, "NYSE"}, at,
                   steady_nanoseconds(at) - steady_nanoseconds(start));
  }
  void stale_for(seconds age) { state.market->value.last_depth_at = steady_nanoseconds(now - age); }

  TuiState state = make_state("MCSW", 10, false, false);
  FrameBuilder frame;
  Clock::time_point now = start + seconds(12);
};

std::string encoded(const term::Buffer& buffer, ColorDepth depth) {
  term::FrameEncoder encoder;
  encoder.set_color_depth(depth);
  return without_version(encoder.encode(buffer));
}

// The pop-ups over the quiet screen, each with its fixture's name.
std::vector<std::pair<Mode, const char*>> popups() {
  Settings form;
  form.fields = {"ws", "wss://relay.example/feed", "", "127.0.0.1", "7497", "secret"};
  form.focus = field::remote;
  return {
      {Help{}, "help_16"},
      {form, "settings_16"},
      {SymbolInput{"MSF"}, "symbol_16"},
      {AlertInput{"price>=x", "cannot read 'x' as a price"}, "alert_16"},
      {AlertInput{"bid>=1", ""}, "alert_hint_16"},
  };
}

// Every colour the default look has, at each depth.
TEST(DefaultLook, ABusyFrameWithTheHeatmapIsTheSameAtEveryDepth) {
  Screens screens;
  const term::Buffer buffer = screens.busy();
  for (const auto& [depth, name] :
       {std::pair{ColorDepth::TrueColor, "busy_truecolor"},
        std::pair{ColorDepth::Palette256, "busy_256"}, std::pair{ColorDepth::Basic16, "busy_16"},
        std::pair{ColorDepth::Shades, "busy_shades"}})
    expect_fixture(name, encoded(buffer, depth));
}

TEST(DefaultLook, TheChartTheFilteredTapeAndEveryPopup) {
  Screens screens;
  expect_fixture("chart_16", encoded(screens.quiet(), ColorDepth::Basic16));
  for (const auto& [mode, name] : popups())
    expect_fixture(name, encoded(screens.draw(mode, 100, 30), ColorDepth::Basic16));
}

// Every screen above, with what the default look leaves out: a print of no known aggressor
// and a book heavy on the asks.
std::vector<term::Buffer> all_screens(const Theme& theme) {
  std::vector<term::Buffer> out;
  Screens busy(theme);
  busy.trade(100.005, 50, "10:00:07", 7);
  out.push_back(busy.busy());
  Screens quiet(theme);
  quiet.depth(row(Side::Ask, 10, 100.09, 90'000), start + seconds(10));
  out.push_back(quiet.quiet());
  for (const auto& [mode, name] : popups()) out.push_back(quiet.draw(mode, 100, 30));
  return out;
}

// The SGR parameters of `bytes`, in order; 38 and 48 stand for their whole colour.
std::vector<int> sgr_codes(std::string_view bytes) {
  std::vector<int> codes;
  for (auto at = bytes.find("\x1b["); at != std::string_view::npos;
       at = bytes.find("\x1b[", at + 1)) {
    auto end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end == std::string_view::npos || bytes[end] != 'm') continue;
    std::string_view params = bytes.substr(at + 2, end - at - 2);
    std::vector<int> numbers;
    for (std::size_t from = 0; from <= params.size();) {
      const auto stop = std::min(params.find(';', from), params.size());
      numbers.push_back(std::stoi(std::string(params.substr(from, stop - from))));
      from = stop + 1;
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      codes.push_back(numbers[i]);
      if (numbers[i] == 38 || numbers[i] == 48) i += numbers[i + 1] == 5 ? 2 : 4;
    }
  }
  return codes;
}

// Setting one element's colour changes the cells of that element only, and some cell on
// some screen: no element is left unused.
TEST(ThemeLook, EveryElementReachesTheScreen) {
  const auto mono = all_screens(mono_theme());
  for (const ThemeElement& element : theme_elements()) {
    Theme theme = mono_theme();
    (theme.*(element.style)).fg = Color::Magenta;
    const auto painted = all_screens(theme);
    int changed = 0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
      for (int y = 0; y < mono[i].height(); ++y) {
        for (int x = 0; x < mono[i].width(); ++x) {
          if (painted[i].at(x, y) == mono[i].at(x, y)) continue;
          ++changed;
          EXPECT_EQ(painted[i].style_at(x, y).fg, Color::Magenta)
              << element.name << " screen " << i << " at " << x << "," << y;
        }
      }
    }
    EXPECT_GT(changed, 0) << element.name << " is drawn nowhere";
  }
}

// mono, whether named or chosen by NO_COLOR, sends bold, dim, reverse video and their ends,
// never a colour, at whatever depth the terminal takes.
TEST(ThemeLook, MonoSendsNoColourAtAnyDepth) {
  const auto no_color = resolve_theme({}, {"truecolor", "xterm-256color", "1"});
  ASSERT_TRUE(no_color.ok());
  EXPECT_EQ(*no_color, mono_theme());
  const std::set<int> allowed{0, 1, 2, 7, 22, 27};
  std::set<int> sent;
  for (const auto& screen : all_screens(*no_color)) {
    for (const auto depth :
         {ColorDepth::Shades, ColorDepth::Basic16, ColorDepth::Palette256, ColorDepth::TrueColor}) {
      for (const int code : sgr_codes(encoded(screen, depth))) {
        EXPECT_TRUE(allowed.contains(code))
            << "SGR " << code << " at depth " << static_cast<int>(depth);
        sent.insert(code);
      }
    }
  }
  EXPECT_EQ(sent, allowed) << "each attribute is used";
}

// light on a 16-colour terminal: no yellow, white, gray or cyan outside the heatmap, whose
// heat keeps its own scale.
TEST(ThemeLook, LightSendsNothingPaleOutsideTheHeat) {
  const std::set<int> pale{33, 93, 37, 97, 36, 96};
  for (auto screen : all_screens(light_theme())) {
    screen.fill(heatmap_area(screen.area()), term::Cell{});
    for (const int code : sgr_codes(encoded(screen, ColorDepth::Basic16)))
      EXPECT_FALSE(pale.contains(code)) << "SGR " << code;
  }
}

}  // namespace
}  // namespace ladderscope::tui
