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
#include "market/book.hpp"
#include "record/recorder.hpp"
#include "relay/luld.hpp"
#include "tui/tui.hpp"
#include "tui/tui_action.hpp"

// What every feed session shares: its fresh state, the forwarding tasks that fold records
// into it, and the end of a session (UI returns, then the shutdown signal).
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

// What a depth forwarder keeps besides the book; an absent item is not kept.
struct DepthTracking {
  SharedAtomic<std::int64_t> last_depth_at;       // arrival of the newest record
  SharedGuarded<SizeChangeTracker> size_changes;  // locked inside the book's lock
  SharedGuarded<AlertEngine> alerts;              // the same; sees the best bid and ask
};
DepthTracking depth_tracking(const tui::TuiState& state);

// What the trade forwarder keeps besides the lists: the arrival of the newest print, and the
// side that crossed for each print, read from the book as it stands when the print arrives.
struct TradeTracking {
  SharedAtomic<std::int64_t> last_trade_at;
  SharedGuarded<L2Book> book;             // locked alone, before the lists
  SharedAtomic<std::int64_t> tape_delta;  // buy volume minus sell volume
  SharedGuarded<AlertEngine> alerts;      // locked alone, after the book
};
TradeTracking trade_tracking(const tui::TuiState& state);

// What a forwarding task raises after changing the state, so that the UI shows it at once.
using Wake = std::shared_ptr<async::WakeSignal>;

// Where a forwarding task hands each record before applying it, when the run records.
using FeedTap = std::shared_ptr<const record::Tap>;

// Forwarding tasks, each detached on `executor`: one short locked update per record, until
// every sender of its channel is gone; then the task lets go of its shared items. Each raises
// `wake` after the records it has applied, and hands them to `tap` first, if there is one.
void forward_depth(boost::asio::any_io_executor executor, async::Receiver<DepthUpdate> records,
                   Wake wake, SharedGuarded<L2Book> book, DepthTracking tracking = {},
                   FeedTap tap = {});
// Keeps at most 300 prices and 200 trades, oldest dropped first, the newest's arrival, and each
// print's aggressor with the session's delta.
void forward_trades(boost::asio::any_io_executor executor, async::Receiver<TradeUpdate> records,
                    Wake wake, SharedGuarded<std::deque<double>> price_history,
                    SharedGuarded<std::deque<TradeUpdate>> trades, TradeTracking tracking = {},
                    FeedTap tap = {});
void forward_rt_volume(boost::asio::any_io_executor executor,
                       async::Receiver<RtVolumeUpdate> records, Wake wake,
                       SharedGuarded<double> volume, SharedGuarded<double> vwap, FeedTap tap = {});
// An absent value leaves the company in place.
void forward_company(boost::asio::any_io_executor executor,
                     async::Receiver<std::optional<CompanyInfo>> records, Wake wake,
                     SharedGuarded<std::optional<CompanyInfo>> company, FeedTap tap = {});
void forward_depth_status(boost::asio::any_io_executor executor,
                          async::Receiver<std::string> records, Wake wake,
                          SharedGuarded<std::string> depth_status, FeedTap tap = {});
// A relay's band: any record makes the band active; when the channel ends while the relay
// is not connected the band goes inactive.
void forward_relay_band(boost::asio::any_io_executor executor, async::Receiver<LuldUpdate> records,
                        Wake wake, SharedGuarded<double> limit_up, SharedGuarded<double> limit_down,
                        SharedAtomic<bool> luld_active, SharedAtomic<bool> connected,
                        SharedGuarded<AlertEngine> alerts = {}, FeedTap tap = {});

inline constexpr std::size_t max_trades = 200;
inline constexpr std::size_t max_prices = 300;

// Runs the UI on the calling thread, then gives the shutdown signal once, whatever the UI
// returned, and returns what it returned.
Result<TuiAction> run_ui_then_shut_down(const UiRunner& run_ui, tui::TuiState state,
                                        async::WatchSender<bool> shutdown);

}  // namespace ladderscope
