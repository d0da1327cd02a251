/*
 * Runs one session on the calling thread. The UI state is built first because the source is handed
 * a reference to it. The subscribed channels are then folded into it, with an optional recording
 * tap, and at the end the state moves into the UI.
 */
#include "app/session.hpp"

#include <mutex>
#include <utility>

#include "app/session_recording.hpp"

namespace ladderscope {

Result<TuiAction> run_session(const SessionContext& context, const Source& source,
                              const std::string& symbol, const Args& args) {
  const auto& executor = context.executor;
  SessionState session = make_session_state(executor, symbol, args);
  tui::TuiState& state = session.ui;
  share_run_items(state, context, symbol);

  auto subscribed = source(SourceStart{executor, symbol, args, session.shutdown_watch, state});
  if (!subscribed) return subscribed.error();
  SourceFeed feed = std::move(*subscribed);
  state.connected = feed.channels.connected;
  // What the session's times count from: now, on the recording's clock and on the history's
  // alike; a replay's, when its recorded session began.
  const auto started = session::Clock::now();
  {
    // Set before fold_into starts, so the history has its origin before the first record is folded
    // in.
    std::lock_guard lock(state.market->mutex);
    state.market->value.history.start_at(feed.channels.recorded_times
                                             ? feed.channels.recorded_times->session_started()
                                             : session::steady_nanoseconds(started));
  }
  FeedTap tap;
  if (!feed.recorded_as.empty()) {
    // Copies the link flag, so this has to precede fold_into, which moves the channels away.
    tap = record_session(context, symbol, feed.recorded_as, feed.channels.connected,
                         session.shutdown_watch, started);
  }
  fold_into(state, executor, std::move(feed.channels), std::move(tap), feed.band_form);

  fill_settings(state, args);
  auto result =
      run_ui_then_shut_down(context.run_ui, std::move(session.ui), std::move(session.shutdown));
  // Runs even when the UI ended with an error, as `result` is only returned afterwards.
  if (feed.at_end) feed.at_end();
  return result;
}

}  // namespace ladderscope
