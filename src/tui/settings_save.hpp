#pragma once

#include <cstdint>

#include "config.hpp"
#include "tui/tui.hpp"
#include "tui/tui_action.hpp"

namespace ladderscope::tui {

// `saved` with the form's texts laid over it: each text trimmed, an empty one making its
// setting absent; the port as already validated. The saved depth is kept.
SavedSettings apply_form(SavedSettings saved, const Settings& form, std::uint16_t port);

// Confirms the settings form: loads the settings file, lays the form over it and saves it.
// A failed save does not keep the user in the form (the session restarts either way), but
// it is logged at WARN so that the reason the settings did not change can be found.
TuiAction confirm_settings(const Settings& form, std::uint16_t port);

}  // namespace ladderscope::tui
