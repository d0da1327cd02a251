/*
 * Adapts a replay file to the session's source interface, so a replayed symbol runs through
 * run_session with nothing recorded.
 */
#include "app/replay_session.hpp"

#include <utility>

namespace ladderscope {

Source replay_source(const replay::ReplayFile& file) {
  return [&file](SourceStart start) -> Result<SourceFeed> {
    auto channels = replay::subscribe(start.executor, file, start.symbol, std::move(start.shutdown),
                                      start.ui.wake);
    if (!channels) return channels.error();
    // Shared only after subscribing succeeded; a failed subscription returns above and leaves the
    // UI state's replay controls as they were.
    start.ui.replay = file.control;
    // A replay is never recorded again.
    return SourceFeed{std::move(*channels), session::BandForm::Relay, ""};
  };
}

Result<TuiAction> run_replay_session(const SessionContext& context, const replay::ReplayFile& file,
                                     const std::string& symbol, const Args& args) {
  return run_session(context, replay_source(file), symbol, args);
}

}  // namespace ladderscope
