// Theme entries as a preferences file could hold them: the first line names the theme (empty
// for none), each later line is "element value"; the first byte picks the environment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tui/theme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using ladderscope::tui::ColorEnvironment;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ladderscope::prefs::ThemeEntries entries;
  std::size_t at = 0;
  for (int line = 1; at <= text.size(); ++line) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view content = text.substr(at, end - at);
    if (line == 1) {
      if (!content.empty()) entries.name = std::string(content);
      entries.name_line = line;
    } else {
      // Without a space the whole line is the element and the value is empty; space + 1 is clamped
      // because substr throws on a start past the size.
      const std::size_t space = std::min(content.find(' '), content.size());
      entries.colors.push_back({std::string(content.substr(0, space)),
                                std::string(content.substr(std::min(space + 1, content.size()))),
                                line});
    }
    at = end + 1;
  }
  const ColorEnvironment environments[] = {
      {},
      {"truecolor", "xterm-256color", "1"},
      {std::nullopt, "xterm", ""},
      {std::nullopt, std::nullopt, "yes"},
  };
  // The modulus must match the number of environments above.
  const auto theme = ladderscope::tui::resolve_theme(entries, environments[data[0] % 4]);
  if (theme.ok()) {
    for (const auto& element : ladderscope::tui::theme_elements())
      (void)ladderscope::tui::color_text(((*theme).*(element.style)).fg);
  } else {
    (void)theme.error().describe();
  }
  // The same bytes, newlines included, are also tried as one colour, whether or not the theme
  // resolved.
  if (const auto color = ladderscope::tui::parse_color(text); color.ok())
    (void)ladderscope::tui::color_text(*color);
  return 0;
}
