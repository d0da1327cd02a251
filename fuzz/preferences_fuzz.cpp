// The preferences file: whatever its bytes, reading gives preferences or an error naming a
// line; what it says of the theme and the keys resolves or names a line too; and a file that
// reads can have its views written back and still read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "prefs/preferences.hpp"
#include "prefs/preferences_text.hpp"
#include "tui/key_bindings.hpp"
#include "tui/theme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ladderscope::prefs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_preferences(text);
  if (!parsed) {
    if (parsed.error().describe().rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  const auto theme = ladderscope::tui::resolve_theme(
      parsed->theme, ladderscope::tui::ColorEnvironment{"truecolor", "xterm-256color", "1"});
  const auto keys = ladderscope::tui::resolve_bindings(parsed->keys);
  if ((!theme && theme.error().describe().rfind("line ", 0) != 0) ||
      (!keys && keys.error().describe().rfind("line ", 0) != 0)) {
    std::abort();
  }
  StartViews views;
  views.chart = !parsed->views.chart.value_or(false);
  views.wall_factor = 2.5;
  views.heat_grouping = 10;
  const auto edited = with_views(text, views);
  if (edited) {
    const auto again = parse_preferences(*edited);
    if (!again || again->views.chart != views.chart || again->views.heat_grouping != 10) {
      std::abort();
    }
  }
  return 0;
}
