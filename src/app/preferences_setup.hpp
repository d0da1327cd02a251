// The user's preferences at start-up: the file found (or named by --preferences), its views
// laid under the command line, and what --print-preferences prints.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config.hpp"
#include "error.hpp"
#include "prefs/preferences.hpp"
#include "prefs/preferences_text.hpp"
#include "tui/key_bindings.hpp"
#include "tui/theme.hpp"

namespace ladderscope {

struct UserPreferences {
  // Where the start-up views are written; none without XDG_CONFIG_HOME or HOME.
  std::optional<std::filesystem::path> path;
  prefs::Preferences file;               // empty when there is no file
  tui::Theme theme = tui::dark_theme();  // the file's, or the one NO_COLOR asks for
  std::string theme_name = "dark";       // the built-in theme it starts from
  tui::KeyBindings keys = tui::KeyBindings::defaults();
};

// --preferences FILE, which must exist, else the default file, which may be missing; its
// theme is resolved in `colors`. Errors read "PATH: why" or "PATH line N: why".
Result<UserPreferences> load_user_preferences(const Args& args, const char* xdg_config_home,
                                              const char* home,
                                              const tui::ColorEnvironment& colors = {});

// The file's views where the command line left the default: a flag given, or --wall-factor,
// wins over the file.
void apply_start_views(Args& args, const prefs::StartViews& views);

// Every view as the run starts with it: `args` (with the file's views applied) for what the
// command line also sets, the file's values or the defaults for the rest.
prefs::StartViews start_views(const Args& args, const prefs::StartViews& file_views);

// What --print-preferences prints: the run's effective preferences, defaults filled in.
prefs::PreferencesListing preferences_listing(const Args& args, const UserPreferences& user);

// What the save key calls: writes the views it is given, with the run's --reconnect, into the
// preferences file (created from `listing` when there is none), and logs where. Nothing
// without a path.
std::function<Status(const prefs::StartViews&)> views_saver(const Args& args,
                                                            const UserPreferences& user);

}  // namespace ladderscope
