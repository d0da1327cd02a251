#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/session.hpp"
#include "config.hpp"
#include "error.hpp"
#include "record/format.hpp"
#include "record/segment_index.hpp"
#include "tui/replay_control.hpp"
#include "tui/tui_action.hpp"

namespace ladderscope {

// The recording a run replays: its header, the symbol of each segment in file order, and the
// replay's speed and pause, kept across the run's sessions.
struct ReplayFile {
  std::string path;
  record::Header header;
  std::vector<std::string> segments;
  std::shared_ptr<tui::ReplayControl> control;
  std::shared_ptr<const record::SegmentIndex> index;  // where each segment starts
};

// Reads the whole file once: an error for a file that is not a recording, a newer version,
// or one without a single session. `speed` is the --speed text, already checked.
Result<ReplayFile> open_replay(const std::string& path, const std::string& speed);

// Replays `file` (which must outlive the source) for each session's symbol.
Source replay_source(const ReplayFile& file);

// One replayed session: the first segment of `symbol` (or the one a previous session of it
// went on to) fills the channel bundle with its records, spaced as recorded and divided by the
// speed, into the same fold a live session has; then the UI. At the segment's end,
// when the file has a later segment of `symbol`, the control asks the UI to leave for a fresh
// session of it; otherwise the screen stays as it is until the UI ends.
Result<TuiAction> run_replay_session(const SessionContext& context, const ReplayFile& file,
                                     const std::string& symbol, const Args& args);

}  // namespace ladderscope
