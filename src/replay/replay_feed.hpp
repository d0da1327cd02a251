// A recording as a source: the file opened and indexed once, and each session's segment played
// into a channel bundle as a live source fills it, spaced as recorded and divided by the speed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "async/wake_signal.hpp"
#include "async/watch.hpp"
#include "error.hpp"
#include "feed/channels.hpp"
#include "record/format.hpp"
#include "record/segment_index.hpp"
#include "replay/replay_control.hpp"

namespace ladderscope::replay {

// The recording a run replays: its header, the symbol of each segment in file order, and the
// replay's speed and pause, kept across the run's sessions.
struct ReplayFile {
  std::string path;
  record::Header header;
  std::vector<std::string> segments;
  std::shared_ptr<ReplayControl> control;
  std::shared_ptr<const record::SegmentIndex> index;  // where each segment starts
};

// Reads the whole file once: an error for a file that is not a recording, a newer version,
// or one without a single session. `speed` is the --speed text, already checked.
Result<ReplayFile> open_replay(const std::string& path, const std::string& speed);

// Plays the first segment of `symbol` (or the one a previous session of it went on to) into
// the returned channels, until `shutdown`. At the segment's end, when the file has a later
// segment of `symbol`, the control asks the UI (woken through `wake`) to leave for a fresh
// session of it; otherwise the channels stay open, so the screen keeps the last state. An
// error when the file has no segment of `symbol`. `file` must outlive the play.
Result<FeedChannels> subscribe(boost::asio::any_io_executor executor, const ReplayFile& file,
                               const std::string& symbol, async::WatchReceiver<bool> shutdown,
                               std::shared_ptr<async::WakeSignal> wake);

}  // namespace ladderscope::replay
