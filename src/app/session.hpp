// One feed session, whatever its source: fresh state, the source subscribed, its channels
// folded into the state (and the recording), the UI on the calling thread, then the shutdown
// signal and whatever the source does at its end.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "app/feed_session.hpp"
#include "async/watch.hpp"
#include "config.hpp"
#include "error.hpp"
#include "session/fold.hpp"
#include "tui/state.hpp"
#include "tui/tui_action.hpp"

namespace ladderscope {

// What a source is given to subscribe for one session. `ui` is the session's UI state, for
// the items a source shares with it (the band switch, a replay's controls, the wake signal).
struct SourceStart {
  boost::asio::any_io_executor executor;
  std::string symbol;
  const Args& args;
  async::WatchReceiver<bool> shutdown;
  tui::TuiState& ui;
};

// What a source hands back: its channels and how the session treats them.
struct SourceFeed {
  FeedChannels channels;
  session::BandForm band_form = session::BandForm::Relay;
  std::string recorded_as;  // the source's name in a recording; empty for none (a replay)
  // Runs once the UI has returned and the shutdown signal is given.
  std::function<void()> at_end = {};
};

// Subscribes for one session; an error ends the session before its UI starts.
using Source = std::function<Result<SourceFeed>(SourceStart start)>;

Result<TuiAction> run_session(const SessionContext& context, const Source& source,
                              const std::string& symbol, const Args& args);

}  // namespace ladderscope
