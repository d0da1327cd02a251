// The default look, byte for byte: busy frames drawn through the frame builder and encoded at
// each colour depth, against the bytes the viewer sent before colours came from a theme.
// LADDERSCOPE_WRITE_LOOK=1 rewrites the fixtures; only for a change of look that is meant.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>

#include "escape.hpp"
#include "session/market_state.hpp"
#include "term/frame_encoder.hpp"
#include "tui/frame.hpp"
#include "tui_test_support.hpp"
#include "version.hpp"

namespace ladderscope::tui {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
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
  return std::string(LADDERSCOPE_TUI_FIXTURES) + "/default_look/" + name + ".ans";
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

class DefaultLook : public ::testing::Test {
 protected:
  DefaultLook() {
    auto& market = state.market->value;
    const auto depth = [&](DepthUpdate update, Clock::time_point at) {
      session::apply(market, update, at, steady_nanoseconds(at) - steady_nanoseconds(start));
    };
    // Eight levels a side, a wall and several makers on some, over a few heatmap columns.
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
    const auto trade = [&](double price, std::int64_t size, const char* time, int second) {
      const auto at = start + seconds(second);
      session::apply(market, TradeUpdate{time, price, size, "NYSE"}, at,
                     steady_nanoseconds(at) - steady_nanoseconds(start));
    };
    trade(100.01, 100, "10:00:01", 1);
    trade(100.00, 25'000, "10:00:02", 2);
    trade(100.00, 300, "10:00:03", 3);
    trade(100.02, 1500, "10:00:04", 4);
    trade(99.99, 800, "10:00:05", 5);
    trade(100.01, 12'000, "10:00:06", 6);
    session::apply(market, RtVolumeUpdate{1'234'567.0, 100.004});
    session::apply(market, CompanyInfo{"Example Widgets Inc", "Tools", "Hardware"});
    session::apply(market, LuldUpdate{105.00, 95.00});
    store_relaxed(state.connected, true);
    store_relaxed(state.show_luld, true);
  }

  // The frame's screen at `now`, as the builder draws it.
  term::Buffer draw(const Mode& mode = Normal{}, int width = 160, int height = 48) {
    term::Buffer buffer(width, height);
    const term::Rect heat = heatmap_area(buffer.area());
    frame.set_heat_width(static_cast<std::size_t>(heat.width));
    frame.set_heat_rows(heat.height - 2);
    render(buffer, frame.copy(state, now));
    render_overlay(buffer, mode);
    return buffer;
  }

  static std::string encoded(const term::Buffer& buffer, ColorDepth depth) {
    term::FrameEncoder encoder;
    encoder.set_color_depth(depth);
    return without_version(encoder.encode(buffer));
  }

  void stale_for(seconds age) { state.market->value.last_depth_at = steady_nanoseconds(now - age); }

  TuiState state = make_state("MCSW", 10, false, false);
  FrameBuilder frame;
  Clock::time_point now = start + seconds(12);
};

// Every toggle of the ladder and the tape on, the heatmap in the chart's place, a cursor, a
// stale warning and an alert: every colour the default look has, at each depth.
TEST_F(DefaultLook, ABusyFrameWithTheHeatmapIsTheSameAtEveryDepth) {
  for (auto* flag : {&state.toggles.walls, &state.toggles.changes, &state.toggles.aggressor,
                     &state.toggles.heatmap, &state.toggles.volume_at_price})
    store_relaxed(*flag, true);
  stale_for(seconds(12));
  frame.copy(state, now);
  frame.move_cursor(CursorMove::ToAsks);
  frame.move_cursor(CursorMove::Down);
  frame.show_alert(AlertFiring{"MCSW", "price>=100", "100.01", 1}, now);
  const term::Buffer buffer = draw();
  for (const auto& [depth, name] :
       {std::pair{ColorDepth::TrueColor, "busy_truecolor"},
        std::pair{ColorDepth::Palette256, "busy_256"}, std::pair{ColorDepth::Basic16, "busy_16"},
        std::pair{ColorDepth::Shades, "busy_shades"}})
    expect_fixture(name, encoded(buffer, depth));
}

// The chart, cumulative sizes, a tape filter marking large prints by their ticks, a very stale
// book and the key hints; then each pop-up over it.
TEST_F(DefaultLook, TheChartTheFilteredTapeAndEveryPopup) {
  store_relaxed(state.show_chart, true);
  store_relaxed(state.toggles.cumulative, true);
  store_relaxed(state.toggles.tape_filter, std::int64_t{200});
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.depth_status = "rejected";
    state.market->value.price_history = {100.0, 100.02, 99.99, 100.01, 100.03, 100.0};
  }
  stale_for(seconds(40));
  expect_fixture("chart_16", encoded(draw(), ColorDepth::Basic16));

  Settings form;
  form.fields = {"ws", "wss://relay.example/feed", "", "127.0.0.1", "7497", "secret"};
  form.focus = field::remote;
  const std::pair<Mode, const char*> popups[] = {
      {Help{}, "help_16"},
      {form, "settings_16"},
      {SymbolInput{"MSF"}, "symbol_16"},
      {AlertInput{"price>=x", "cannot read 'x' as a price"}, "alert_16"},
      {AlertInput{"bid>=1", ""}, "alert_hint_16"},
  };
  for (const auto& [mode, name] : popups)
    expect_fixture(name, encoded(draw(mode, 100, 30), ColorDepth::Basic16));
}

}  // namespace
}  // namespace ladderscope::tui
