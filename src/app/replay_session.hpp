#pragma once

#include <string>

#include "app/session.hpp"
#include "config.hpp"
#include "error.hpp"
#include "replay/replay_feed.hpp"
#include "tui/tui_action.hpp"

namespace ladderscope {

// Replays `file` (which must outlive the source) for each session's symbol; the UI shares the
// file's controls.
Source replay_source(const replay::ReplayFile& file);

// One replayed session of `symbol`: its segment into the same fold a live session has, then
// the UI.
Result<TuiAction> run_replay_session(const SessionContext& context, const replay::ReplayFile& file,
                                     const std::string& symbol, const Args& args);

}  // namespace ladderscope
