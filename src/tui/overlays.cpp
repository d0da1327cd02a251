// Pop-ups drawn over the panels: key help, settings form and symbol prompt. Each clears
// its rectangle first so that nothing of the panels shows through.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "term/block.hpp"
#include "term/clear.hpp"
#include "term/layout.hpp"
#include "term/paragraph.hpp"
#include "term/utf8.hpp"
#include "tui/tui.hpp"

namespace ladderscope::tui {
namespace {

using term::Line;
using term::Span;
using term::Style;

// The title is in the border's style, bold.
void popup(term::Buffer& buffer, int width, int height, Style border, const char* title,
           std::vector<Line> lines) {
  const term::Rect area = term::centered(buffer.area(), width, height);
  term::Clear{}.render(area, buffer);
  Style title_style = border;
  title_style.bold = true;
  term::Block().title(Line(title, title_style)).border_style(border).render(area, buffer);
  term::Paragraph{std::move(lines)}.render(term::Block::inner(area), buffer);
}

// The key help: the first keys' column is as wide as the pop-up once was inside.
constexpr int help_left_width = 34;
constexpr int help_width = 74;

Line help_line(const char* keys, const char* description, const Theme& theme) {
  return Line{Span(keys, theme.key), Span(description, theme.text)};
}

Line field_line(const char* label, const Settings& form, std::size_t index, const Theme& theme) {
  const bool focused = form.focus == index;
  const std::string& text = form.fields[index];
  std::string value;
  if (index == field::api_key && !focused)
    value.assign(term::utf8::width(text), '*');  // one asterisk per character
  else
    value = focused ? text + "_" : text;
  return Line{Span(label, theme.label), Span(std::move(value), focused ? theme.focus : theme.text)};
}

}  // namespace

void render_help(term::Buffer& buffer, const Theme& theme) {
  // Each line below in the theme's styles.
  const auto help_line = [&theme](const char* keys, const char* description) {
    return tui::help_line(keys, description, theme);
  };
  // The first keys on the left; every key added since on the right, so the pop-up grows
  // sideways rather than past a small terminal's height.
  std::vector<Line> first{
      Line(""),
      help_line("  /  s", "    Change symbol"),
      help_line("  +  =", "    Increase depth"),
      help_line("  -   ", "    Decrease depth"),
      help_line("  l   ", "    Toggle LULD bands"),
      help_line("  c   ", "    Toggle price chart"),
      help_line("  o   ", "    Settings"),
      help_line("  ?  h", "    This help"),
      help_line("  q   ", "    Quit"),
  };
  std::vector<Line> added{
      Line(""),
      help_line("  v   ", "    Cumulative sizes"),
      help_line("  j  k", "    Level cursor down / up"),
      help_line("  ↓  ↑", "    Level cursor down / up"),
      help_line("  ←  →", "    Cursor to bids / asks"),
      help_line("  Esc ", "    Remove level cursor"),
      help_line("  w   ", "    Mark large orders"),
      help_line("  d   ", "    Show size changes"),
      help_line("  f   ", "    Filter prints by size"),
      help_line("  a   ", "    Aggressor colours, delta"),
      help_line("  !   ", "    Add an alert"),
      help_line("  m   ", "    Depth heatmap"),
      help_line("  ,  .", "    Heatmap interval / 2, x 2"),
      help_line("  g   ", "    Heatmap price step"),
      help_line("  p   ", "    Volume at price"),
  };
  std::vector<Line> footer{Line(""), Line("    Press any key to close", theme.label), Line("")};
  const int rows = static_cast<int>(std::max(first.size(), added.size()));
  const int height = rows + static_cast<int>(footer.size()) + 2;
  const term::Rect area = term::centered(buffer.area(), help_width, height);
  popup(buffer, help_width, height, theme.help, " Keybindings ", {});
  const term::Rect inner = term::Block::inner(area);
  const term::Rect left{inner.x, inner.y, std::min(help_left_width, inner.width), rows};
  const term::Rect right =
      term::Rect{inner.x + help_left_width, inner.y, inner.width - help_left_width, rows}
          .intersection(inner);
  term::Paragraph{std::move(first)}.render(left.intersection(inner), buffer);
  term::Paragraph{std::move(added)}.render(right, buffer);
  term::Paragraph{std::move(footer)}.render(
      term::Rect{inner.x, inner.y + rows, inner.width, inner.height - rows}.intersection(inner),
      buffer);
}

void render_settings(term::Buffer& buffer, const Settings& form, const Theme& theme) {
  Line protocol = field_line("  Protocol   ", form, field::protocol, theme);
  protocol.spans.emplace_back("  (ws/quic/direct)", theme.muted);
  popup(buffer, 64, 17, theme.prompt, " Settings ",
        {
            Line(""),
            std::move(protocol),
            field_line("  Remote URL ", form, field::remote, theme),
            field_line("  QUIC URL   ", form, field::quic_url, theme),
            Line(""),
            field_line("  IBKR Host  ", form, field::host, theme),
            field_line("  IBKR Port  ", form, field::port, theme),
            Line(""),
            field_line("  API Key    ", form, field::api_key, theme),
            Line(""),
            Line("  Tab: next field   Enter: save   Esc: cancel", theme.muted),
            Line(""),
        });
}

void render_symbol_input(term::Buffer& buffer, std::string_view text, const Theme& theme) {
  popup(buffer, 34, 3, theme.prompt, " Change Symbol ",
        {Line(fmt::format(" Symbol: {}_ ", text), theme.text)});
}

void render_alert_input(term::Buffer& buffer, const AlertInput& prompt, const Theme& theme) {
  Line last = prompt.error.empty() ? Line(" Enter: add   Esc: cancel", theme.muted)
                                   : Line(" " + prompt.error, theme.error);
  popup(buffer, 64, 6, theme.prompt, " Add Alert ",
        {Line(fmt::format(" Rule: {}_ ", prompt.text), theme.text),
         Line(" price>=X  price<=X  bid>=X  ask<=X  print>=N  luld<=P%", theme.label),
         Line(" spread>=X   SYMBOL: first keeps it across symbols", theme.label), std::move(last)});
}

}  // namespace ladderscope::tui
