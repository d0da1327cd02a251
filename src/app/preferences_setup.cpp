#include "app/preferences_setup.hpp"

#include "prefs/preferences_file.hpp"
#include "tui/state.hpp"

namespace ladderscope {

Result<UserPreferences> load_user_preferences(const Args& args, const char* xdg_config_home,
                                              const char* home) {
  UserPreferences loaded;
  loaded.path = args.preferences_file ? std::optional<std::filesystem::path>(*args.preferences_file)
                                      : prefs::default_preferences_path(xdg_config_home, home);
  if (!loaded.path) return loaded;
  auto read = prefs::load_preferences(*loaded.path);
  if (!read) return read.error();
  if (*read) {
    loaded.file = std::move(**read);
  } else if (args.preferences_file) {
    return Error(loaded.path->string() + ": no such file");
  }
  return loaded;
}

void apply_start_views(Args& args, const prefs::StartViews& views) {
  // Flags only ever switch on: one that is off was not given.
  if (!args.chart) args.chart = views.chart.value_or(false);
  if (!args.luld_enabled) args.luld_enabled = views.luld.value_or(false);
  if (!args.reconnect) args.reconnect = views.reconnect.value_or(false);
  if (!args.wall_factor_given && views.wall_factor) args.wall_factor = *views.wall_factor;
}

prefs::StartViews start_views(const Args& args, const prefs::StartViews& file_views) {
  prefs::StartViews views = tui::views_of(tui::make_toggles(file_views));
  views.chart = args.chart;
  views.luld = args.luld_enabled;
  views.wall_factor = args.wall_factor;
  views.reconnect = args.reconnect;
  return views;
}

prefs::PreferencesListing preferences_listing(const Args& args, const UserPreferences& user) {
  prefs::PreferencesListing listing;
  listing.theme = user.file.theme.name.value_or("dark");
  listing.themes = {"dark"};
  listing.mouse = user.file.mouse.value_or(false);
  listing.views = start_views(args, user.file.views);
  return listing;
}

}  // namespace ladderscope
