// What the UI owns (toggles, depth, the chart and band switches, the settings form's start,
// replay controls) beside the feed session's market state it reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alerts/alert_engine.hpp"
#include "async/shared_state.hpp"
#include "async/wake_signal.hpp"
#include "error.hpp"
#include "market/book_reading.hpp"
#include "market/depth_history.hpp"
#include "prefs/preferences.hpp"
#include "session/market_state.hpp"
#include "tui/key_bindings.hpp"
#include "tui/theme.hpp"

namespace ladderscope::replay {
struct ReplayControl;
}  // namespace ladderscope::replay

namespace ladderscope::tui {

// How the book is read, toggled by keys. The symbol loop keeps one set for the whole run and
// hands it to every session, so a symbol switch keeps them.
struct BookToggles {
  SharedAtomic<bool> cumulative;  // cumulative sizes instead of sizes per level
  SharedAtomic<bool> walls;       // mark unusually large levels
  SharedAtomic<bool> changes;     // show each level's latest size change
  // The tape: the smallest print listed (0 for all), prints coloured by their aggressor.
  SharedAtomic<std::int64_t> tape_filter;
  SharedAtomic<bool> aggressor;
  // The heatmap in place of the chart, how its columns and price steps are cut, and the
  // traded volume beside the ladder.
  SharedAtomic<bool> heatmap;
  SharedAtomic<std::int64_t> heat_interval_ms;
  SharedAtomic<int> heat_grouping;
  SharedAtomic<bool> volume_at_price;
};

// Each toggle as `start` has it, else off (the heatmap's grid: the default one).
BookToggles make_toggles(const prefs::StartViews& start = {});
// What the toggles hold now, as start-up views; the views they do not hold are left empty.
prefs::StartViews views_of(const BookToggles& toggles);

// The heatmap's grid as the toggles have it (the default one when they are not there).
HeatGrid heat_grid(const BookToggles& toggles);

using session::steady_nanoseconds;

// What the UI owns and what it shares with one feed session, plus the connection settings
// the settings form starts from. The session's fold writes `market` under its one lock; the
// source's link writes `connected`; the UI alone writes the rest.
struct TuiState {
  session::SharedMarket market;
  SharedAtomic<bool> connected;
  // Only with a broker: the band feed's own link, up while it is subscribed.
  SharedAtomic<bool> band_link;
  SharedAtomic<std::size_t> depth;  // price levels shown per side
  SharedAtomic<bool> show_luld;
  SharedAtomic<bool> show_chart;
  BookToggles toggles;
  // The run's alert rules, fed by the session's fold; the UI adds rules and takes firings.
  SharedGuarded<AlertEngine> alerts;
  double wall_factor = default_wall_factor;
  Theme theme = dark_theme();  // how every element is drawn
  // Raised by the fold after each batch, so that the UI paints it without waiting for its
  // tick. A writer that does not raise it is still shown at the next tick.
  std::shared_ptr<async::WakeSignal> wake;
  // Writes views as the preferences file's start-up views; none without a place for the file.
  std::function<Status(const prefs::StartViews&)> save_views;
  // Only while replaying a recording: its speed and pause, and what the title shows of it.
  std::shared_ptr<replay::ReplayControl> replay;

  std::string host;
  std::uint16_t port = 0;
  std::string api_key;  // empty when none
  std::string protocol;
  std::string remote;
  std::string quic_url;
  std::size_t max_depth = 0;                   // the largest depth + may reach
  KeyBindings keys = KeyBindings::defaults();  // Normal mode's keys
  bool mouse = false;                          // the wheel and clicks move the level cursor
};

// Fresh state for `symbol`, as a session creates it: an empty market, not connected, every
// toggle off, no alert rules.
// The settings texts are left empty.
TuiState make_state(std::string symbol, std::size_t depth, bool show_luld, bool show_chart);

}  // namespace ladderscope::tui
