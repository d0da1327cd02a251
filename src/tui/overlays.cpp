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
#include "tui/key_help.hpp"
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

// The key help: the first keys' column is as wide as the pop-up once was inside; the pop-up
// widens, up to what an 80-column terminal shows whole, when the added keys need it.
constexpr int help_left_width = 34;
constexpr int help_width = 74;
constexpr int help_widest = 78;

// Each key after two blanks, in a column as wide as its widest keys (at least six, the two
// keys of old) as far as its longest description leaves room; keys past that give way to an
// ellipsis.
constexpr std::size_t help_keys_width = 6;
constexpr std::size_t help_gap = 4;
const std::string key_gap = "  ";

std::size_t keys_width(const std::vector<std::string>& keys) {
  std::size_t width = 0;
  for (const auto& key : keys) width += key_gap.size() + term::utf8::width(key);
  return width;
}

std::string fitted_keys(const std::vector<std::string>& keys, std::size_t width) {
  std::string out;
  std::size_t used = 0;
  const bool whole = keys_width(keys) <= width;
  for (const auto& key : keys) {
    const std::size_t next = used + key_gap.size() + term::utf8::width(key);
    if (!whole && next + 2 > width) {  // the key and " …" after it
      const std::string_view more = used == 0 ? "  …" : " …";
      out += more;
      used += term::utf8::width(more);
      break;
    }
    out += key_gap + key;
    used = next;
  }
  return out + std::string(width > used ? width - used : 0, ' ');
}

struct HelpColumn {
  std::size_t keys = help_keys_width;  // the keys' width
  std::size_t longest = 0;             // the longest description's
  std::size_t width() const { return keys + help_gap + longest; }
};

HelpColumn measured(const std::vector<HelpRow>& rows) {
  HelpColumn column;
  for (const auto& row : rows) {
    column.keys = std::max(column.keys, keys_width(row.keys));
    column.longest = std::max(column.longest, term::utf8::width(row.description));
  }
  return column;
}

// The column cut to `width`: the keys give way, never the descriptions.
HelpColumn within(HelpColumn column, int width) {
  const std::size_t room = static_cast<std::size_t>(std::max(width, 0));
  if (column.width() > room) {
    const std::size_t rest = help_gap + column.longest;
    column.keys = std::max(help_keys_width, room > rest ? room - rest : 0);
  }
  return column;
}

std::vector<Line> help_lines(const std::vector<HelpRow>& rows, const HelpColumn& column,
                             const Theme& theme) {
  std::vector<Line> lines{Line("")};
  for (const auto& row : rows) {
    lines.push_back(
        Line{Span(fitted_keys(row.keys, column.keys), theme.key),
             Span(std::string(help_gap, ' ') + std::string(row.description), theme.text)});
  }
  return lines;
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

void render_help(term::Buffer& buffer, const KeyBindings& keys) {
  render_help(buffer, dark_theme(), keys);
}

void render_help(term::Buffer& buffer, const Theme& theme, const KeyBindings& keys) {
  // The first keys on the left; every key added since on the right, so the pop-up grows
  // sideways rather than past a small terminal's height.
  const HelpRows bound = help_rows(keys);
  const HelpColumn left_column = within(measured(bound.first), help_left_width);
  const int right_width =
      std::clamp(static_cast<int>(measured(bound.added).width()), help_width - 2 - help_left_width,
                 help_widest - 2 - help_left_width);
  const HelpColumn right_column = within(measured(bound.added), right_width);
  const int width = 2 + help_left_width + right_width;
  std::vector<Line> first = help_lines(bound.first, left_column, theme);
  std::vector<Line> added = help_lines(bound.added, right_column, theme);
  std::vector<Line> footer{Line(""), Line("    Press any key to close", theme.label), Line("")};
  const int rows = static_cast<int>(std::max(first.size(), added.size()));
  const int height = rows + static_cast<int>(footer.size()) + 2;
  const term::Rect area = term::centered(buffer.area(), width, height);
  popup(buffer, width, height, theme.help, " Keybindings ", {});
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
