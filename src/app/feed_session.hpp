#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "alerts/alert_engine.hpp"
#include "async/channel.hpp"
#include "async/shared_state.hpp"
#include "async/wake_signal.hpp"
#include "async/watch.hpp"
#include "broker/ibkr.hpp"
#include "config.hpp"
#include "error.hpp"
#include "record/recorder.hpp"
#include "relay/luld.hpp"
#include "session/fold.hpp"
#include "tui/tui.hpp"
#include "tui/tui_action.hpp"

// What every feed session shares: its fresh state, the fold that brings records into it,
// and the end of a session (UI returns, then the shutdown signal).
namespace ladderscope {

// The blocking UI loop a session hands its state to: tui::run in the program.
using UiRunner = std::function<Result<TuiAction>(tui::TuiState)>;

// Where a session runs its tasks, which UI it calls, and what lives as long as the context so
// that every session of a run shares it: the UI's book toggles and the alerts.
struct SessionContext {
  boost::asio::any_io_executor executor;
  UiRunner run_ui;
  tui::BookToggles toggles = tui::make_toggles();
  SharedGuarded<AlertEngine> alerts = make_guarded<AlertEngine>();
  // With --record: every session's records also go here.
  std::shared_ptr<record::Recorder> recorder = {};
  // From the preferences: how every session's screen looks, its keys and mouse, and where the
  // save key writes the start-up views (nothing without a place for the file).
  tui::Theme theme = tui::dark_theme();
  tui::KeyBindings keys = tui::KeyBindings::defaults();
  bool mouse = false;
  std::function<Status(const prefs::StartViews&)> save_views = {};
};

// Hands the context's run-wide items to a session's state; the alerts turn to `symbol`.
void share_run_items(tui::TuiState& state, const SessionContext& context,
                     const std::string& symbol);

// A session's fresh shared state: the UI's items (`connected` still to be taken from the
// feed) and the shutdown watch, created in that order.
struct SessionState {
  tui::TuiState ui;
  async::WatchSender<bool> shutdown;
  async::WatchReceiver<bool> shutdown_watch;
};

SessionState make_session_state(boost::asio::any_io_executor executor, const std::string& symbol,
                                const Args& args);

// The connection settings the settings form starts from, copied from `args`, and the wall
// factor.
void fill_settings(tui::TuiState& state, const Args& args);

// Where the fold hands each batch before applying it, when the run records.
using FeedTap = std::shared_ptr<const record::Tap>;

// Folds a source's channels into the session's state, with the run's alerts and, when the
// run records, `tap`.
void fold_into(const tui::TuiState& state, boost::asio::any_io_executor executor,
               FeedChannels channels, FeedTap tap, session::BandForm band_form);

// Runs the UI on the calling thread, then gives the shutdown signal once, whatever the UI
// returned, and returns what it returned.
Result<TuiAction> run_ui_then_shut_down(const UiRunner& run_ui, tui::TuiState state,
                                        async::WatchSender<bool> shutdown);

}  // namespace ladderscope
