#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "app/feed_session.hpp"
#include "async/watch.hpp"

namespace ladderscope {

// When the run records, starts the session's part of the recording: a segment for `symbol`
// over `source` begun at `started`, and the source's link going up and down, looked at every
// 50 ms (as the screen shows it) until `shutdown`. Returns the tap for the session's fold;
// nothing without a recorder.
FeedTap record_session(const SessionContext& context, const std::string& symbol,
                       const std::string& source, std::shared_ptr<std::atomic<bool>> connected,
                       async::WatchReceiver<bool> shutdown,
                       std::chrono::steady_clock::time_point started);

}  // namespace ladderscope
