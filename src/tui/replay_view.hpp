// What the UI makes of a replay: the title the book's panel gains, and the keys that steer it.
#pragma once

#include <string>

#include "replay/replay_control.hpp"
#include "term/key.hpp"
#include "tui/keys.hpp"

namespace ladderscope::tui {

using replay::ReplayControl;

// What the book's title gains: " | REPLAY 4x 10:31:05", " | REPLAY PAUSED 10:31:05", with
// " | End of replay" at the end or the notice; the time is the local time of day.
std::string replay_title(const ReplayControl& control);

// Paused or played to the end: no record is due, so none can be late.
inline bool replay_standing(const ReplayControl& control) {
  return control.paused.load() || control.ended.load();
}

// The replay's keys (Space, > and < by default), handled when `key` is bound to one of them
// (Normal mode only); true if it was.
bool replay_key(ReplayControl& control, const term::KeyEvent& key);
bool replay_key(ReplayControl& control, const term::KeyEvent& key, const KeyBindings& keys);

// A switch to a symbol the file has no segment for becomes a notice, and the replay stays.
void keep_to_recorded(ReplayControl& control, KeyEffect& effect);

}  // namespace ladderscope::tui
