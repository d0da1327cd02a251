/*
 * Turns a confirmed settings form into saved settings and the action that reloads the session. The
 * port arrives as a number and is stored directly, while the texts go through setting.
 */
#include "tui/settings_save.hpp"

#include <optional>
#include <string>

#include "log/logging.hpp"
#include "tui/text_format.hpp"

namespace ladderscope::tui {
namespace {

// The trimmed view points into the argument, so the result is copied into a string of its own.
std::optional<std::string> setting(const std::string& text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

SavedSettings apply_form(SavedSettings saved, const Settings& form, std::uint16_t port) {
  saved.host = setting(form.fields[field::host]);
  saved.port = port;
  saved.api_key = setting(form.fields[field::api_key]);
  saved.protocol = setting(form.fields[field::protocol]);
  saved.remote = setting(form.fields[field::remote]);
  saved.quic_url = setting(form.fields[field::quic_url]);
  return saved;
}

TuiAction confirm_settings(const Settings& form, std::uint16_t port) {
  // Loading first keeps what the form does not cover, such as the saved depth, from being lost
  // when the file is written.
  const SavedSettings settings = apply_form(SavedSettings::load(), form, port);
  if (Status saved = SavedSettings::save(settings); !saved) {
    const auto path = SavedSettings::config_path();
    log::get("ladderscope::tui")
        ->warn("Could not save the settings to {}: {}", path ? path->string() : "(no path)",
               saved.error().describe());
  }
  return ReloadSettings{};
}

}  // namespace ladderscope::tui
