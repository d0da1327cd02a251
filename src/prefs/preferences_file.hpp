// Where the preferences file is, reading it, and writing new start-up views into it.
#pragma once

#include <filesystem>
#include <optional>

#include "error.hpp"
#include "prefs/preferences.hpp"
#include "prefs/preferences_text.hpp"

namespace ladderscope::prefs {

// $XDG_CONFIG_HOME/ladderscope-tui/preferences.toml (an absolute XDG_CONFIG_HOME only, as the
// convention says), else $HOME/.config/ladderscope-tui/preferences.toml; nothing without
// either.
std::optional<std::filesystem::path> default_preferences_path(const char* xdg_config_home,
                                                              const char* home);

// The file's preferences; nullopt when there is no file at `path`. Errors read "PATH: why" or
// "PATH line N: why".
Result<std::optional<Preferences>> load_preferences(const std::filesystem::path& path);

// Writes `views` as the start-up views into the file at `path`, keeping its other lines; a file
// not there yet is created from `listing` (its directories too). Never through a symbolic link,
// and the file is replaced whole (written beside it, then renamed) so that a failure leaves it as
// it was.
Status save_views(const std::filesystem::path& path, const StartViews& views,
                  const PreferencesListing& listing);

}  // namespace ladderscope::prefs
