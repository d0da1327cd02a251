// Time and sales: the newest trades first, each coloured by its move from the trade
// before it.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "term/block.hpp"
#include "term/paragraph.hpp"
#include "tui/tui.hpp"
#include "tui/text_format.hpp"

namespace ladderscope::tui {
namespace {

using term::Color;
using term::fg;
using term::Line;
using term::Span;
using term::Style;

// Price moves smaller than this are rounding noise, not upticks or downticks.
constexpr double tick_epsilon = 0.00001;
// Borders, header, separator and a spare line around the rows.
constexpr int panel_chrome_lines = 5;

Style tick_style(double price, double previous) {
  if (price - previous > tick_epsilon) return fg(Color::Green);
  if (previous - price > tick_epsilon) return fg(Color::Red);
  return fg(Color::White);
}

}  // namespace

void render_trades(term::Buffer& buffer, const term::Rect& area,
                   std::span<const TradeUpdate> trades) {
  term::Block()
      .title(Line(" T&S ", term::bold(Color::White)))
      .border_style(fg(Color::Gray))
      .render(area, buffer);

  std::vector<Line> lines;
  lines.emplace_back(" Time     Price     Size    Exch", fg(Color::Gray));
  std::string separator = " ";
  for (int i = 0; i < 33; ++i) separator += "─";
  lines.emplace_back(std::move(separator), fg(Color::Gray));

  const auto shown = static_cast<std::size_t>(std::max(area.height - panel_chrome_lines, 0));
  const std::size_t count = std::min(shown, trades.size());
  // Colours depend on the whole list, oldest first; only the newest `count` are drawn.
  std::vector<Style> styles(trades.size(), fg(Color::White));
  for (std::size_t i = 1; i < trades.size(); ++i)
    styles[i] = tick_style(trades[i].price, trades[i - 1].price);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = trades.size() - 1 - k;
    const TradeUpdate& trade = trades[i];
    lines.push_back(Line{
        Span(" " + trade.time, styles[i]),
        Span(fmt::format(" {:>8}", price_text(trade.price)), styles[i]),
        Span(fmt::format(" {:>7}", trade.size), styles[i]),
        Span("  " + trade.exchange, fg(Color::Gray)),
    });
  }
  term::Paragraph{std::move(lines)}.render(term::Block::inner(area), buffer);
}

}  // namespace ladderscope::tui
