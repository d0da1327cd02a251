/*
 * Turns the preferences file and the command line into the settings a run starts with, and builds
 * what is needed to print or save them again. Loading picks a path, reads the file if there is
 * one, and resolves theme and keys even without it. apply_start_views then merges the file's views
 * into args; start_views, preferences_listing and views_saver read args as merged, so they must be
 * called after it.
 */
#include "app/preferences_setup.hpp"

#include "log/logging.hpp"
#include "prefs/preferences_file.hpp"
#include "tui/state.hpp"

namespace ladderscope {

namespace {

// Fails on the first theme or key error, with the path in front of the message, or the word
// "preferences" when there is no path.
Result<UserPreferences> with_theme(UserPreferences loaded, const tui::ColorEnvironment& colors) {
  const std::string where = loaded.path.value_or("preferences").string();
  auto theme = tui::resolve_theme(loaded.file.theme, colors);
  if (!theme) return Error(where + " " + theme.error().describe());
  auto keys = tui::resolve_bindings(loaded.file.keys);
  if (!keys) return Error(where + " " + keys.error().describe());
  loaded.keys = std::move(*keys);
  loaded.theme = std::move(*theme);
  // A name in the file wins; without one the listing shows "mono" if the environment asks for no
  // color, else "dark".
  loaded.theme_name = loaded.file.theme.name.value_or(colors.no_color_asked() ? "mono" : "dark");
  return loaded;
}

}  // namespace

Result<UserPreferences> load_user_preferences(const Args& args, const char* xdg_config_home,
                                              const char* home,
                                              const tui::ColorEnvironment& colors) {
  UserPreferences loaded;
  loaded.path = args.preferences_file ? std::optional<std::filesystem::path>(*args.preferences_file)
                                      : prefs::default_preferences_path(xdg_config_home, home);
  if (!loaded.path) return with_theme(std::move(loaded), colors);
  auto read = prefs::load_preferences(*loaded.path);
  if (!read) return read.error();
  // The read can succeed and still hold nothing. That is fine for the default path, where the
  // built-in defaults apply, but an error for a file the user named.
  if (*read) {
    loaded.file = std::move(**read);
  } else if (args.preferences_file) {
    return Error(loaded.path->string() + ": no such file");
  }
  return with_theme(std::move(loaded), colors);
}

void apply_start_views(Args& args, const prefs::StartViews& views) {
  // Flags only ever switch on: one that is off was not given.
  if (!args.chart) args.chart = views.chart.value_or(false);
  if (!args.luld_enabled) args.luld_enabled = views.luld.value_or(false);
  if (!args.reconnect) args.reconnect = views.reconnect.value_or(false);
  // A number has no "off" value that could mean "not given", so a separate flag tells. With 3
  // given and 5 in the file, 3 stays; with none given, 5 is taken.
  if (!args.wall_factor_given && views.wall_factor) args.wall_factor = *views.wall_factor;
}

prefs::StartViews start_views(const Args& args, const prefs::StartViews& file_views) {
  // The file's views pass through the UI's toggles first; the four values args also carries then
  // overwrite theirs, so the command line wins.
  prefs::StartViews views = tui::views_of(tui::make_toggles(file_views));
  views.chart = args.chart;
  views.luld = args.luld_enabled;
  views.wall_factor = args.wall_factor;
  views.reconnect = args.reconnect;
  return views;
}

prefs::PreferencesListing preferences_listing(const Args& args, const UserPreferences& user) {
  prefs::PreferencesListing listing;
  listing.theme = user.theme_name;
  for (const auto name : tui::builtin_theme_names()) listing.themes.emplace_back(name);
  for (const auto name : tui::theme_element_names()) listing.elements.emplace_back(name);
  for (const tui::Action action : tui::all_actions()) {
    auto keys = user.keys.key_names(action);
    // Control-z alone suspends, and a file cannot change it: nothing to write.
    if (action == tui::Action::suspend && keys.empty()) continue;
    listing.keys.emplace_back(std::string(tui::action_name(action)), std::move(keys));
  }
  // Only colors the file sets itself are listed, not the full resolved theme.
  for (const auto& color : user.file.theme.colors)
    listing.colors.emplace_back(color.element, color.value);
  listing.mouse = user.file.mouse.value_or(false);
  listing.views = start_views(args, user.file.views);
  return listing;
}

std::function<Status(const prefs::StartViews&)> views_saver(const Args& args,
                                                            const UserPreferences& user) {
  // An empty function tells the caller that there is no place to save to.
  if (!user.path) return {};
  // Everything is captured by value, so the saver still works after the caller has moved args
  // away.
  return [path = *user.path, listing = preferences_listing(args, user),
          reconnect = args.reconnect](const prefs::StartViews& views) -> Status {
    prefs::StartViews all = views;
    // The UI's views do not decide reconnect: whatever they hold is replaced by the run's own
    // setting before writing.
    all.reconnect = reconnect;
    const auto logger = log::get(log::entry_target);
    Status saved = prefs::save_views(path, all, listing);
    if (saved) {
      logger->info("Start-up views written to {}", path.string());
    } else {
      logger->warn("Start-up views not written: {}", saved.error().describe());
    }
    return saved;
  };
}

}  // namespace ladderscope
