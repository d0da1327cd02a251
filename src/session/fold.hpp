// The one way records reach a session's state: whatever the source, its channels are drained
// in batches, each batch handed to the recording, applied under the state's one lock, shown
// to the alert rules, and announced to the UI with one wake-up.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "alerts/alert_engine.hpp"
#include "async/shared_state.hpp"
#include "async/wake_signal.hpp"
#include "feed/channels.hpp"
#include "record/recorder.hpp"
#include "session/market_state.hpp"

namespace ladderscope::session {

// How a source's band channel reads: a relay's band makes the band active, and goes inactive
// when its channel ends while the relay is down; a broker session's band feed keeps its own
// flag and gives only limits.
enum class BandForm { Relay, Broker };

struct FoldTarget {
  SharedMarket market;
  std::shared_ptr<async::WakeSignal> wake;
  std::shared_ptr<const record::Tap> tap = {};  // when the run records
  SharedGuarded<AlertEngine> alerts = {};       // locked after the market, never before it
  BandForm band_form = BandForm::Relay;
  // A replay's recorded times, taken from its channels; null live.
  std::shared_ptr<RecordedTimes> recorded_times = {};
};

// Starts folding `channels` into `target` on `executor`, one task per channel, all on that
// executor, until every sender is gone; then the tasks let go of the target. Records are
// stamped with their arrival time as they are applied.
void fold(boost::asio::any_io_executor executor, FeedChannels channels, FoldTarget target);

}  // namespace ladderscope::session
