// Time and sales: the newest trades first, each coloured by its move from the trade
// before it, or by the side that crossed to print it; optionally only prints of a least size.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "market/tape.hpp"
#include "term/block.hpp"
#include "term/paragraph.hpp"
#include "tui/text_format.hpp"
#include "tui/tui.hpp"

namespace ladderscope::tui {
namespace {

using term::Line;
using term::Span;
using term::Style;

// Price moves smaller than this are rounding noise, not upticks or downticks.
constexpr double tick_epsilon = 0.00001;
// Borders, header, separator and a spare line around the rows.
constexpr int panel_chrome_lines = 5;

Style tick_style(double price, double previous, const Theme& theme) {
  if (price - previous > tick_epsilon) return theme.up_tick;
  if (previous - price > tick_epsilon) return theme.down_tick;
  return theme.flat_tick;
}

Style aggressor_style(Aggressor side, const Theme& theme) {
  if (side == Aggressor::Buy) return theme.buy_aggressor;
  if (side == Aggressor::Sell) return theme.sell_aggressor;
  return theme.unknown_aggressor;
}

// "+12.3K", "-850", "+1.2M".
std::string delta_text(std::int64_t delta) {
  const double magnitude = static_cast<double>(delta < 0 ? -delta : delta);
  const char* sign = delta < 0 ? "-" : "+";
  if (magnitude >= 1'000'000.0) return fmt::format("{}{:.1f}M", sign, magnitude / 1'000'000.0);
  if (magnitude >= 1'000.0) return fmt::format("{}{:.1f}K", sign, magnitude / 1'000.0);
  return fmt::format("{}{:.0f}", sign, magnitude);
}

std::string title_text(const TapeView& tape) {
  std::string title = " T&S ";
  if (tape.filter > 0) title += fmt::format("≥{} ", tape.filter);
  if (tape.aggressor) title += fmt::format("Δ {} ", delta_text(tape.delta));
  return title;
}

}  // namespace

void render_trades(term::Buffer& buffer, const term::Rect& area,
                   std::span<const TradeUpdate> trades, const TapeView& tape, const Theme& theme) {
  term::Block()
      .title(Line(title_text(tape), theme.title))
      .border_style(theme.border)
      .render(area, buffer);

  std::vector<Line> lines;
  lines.emplace_back(" Time     Price     Size    Exch", theme.label);
  std::string separator = " ";
  for (int i = 0; i < 33; ++i) separator += "─";
  lines.emplace_back(std::move(separator), theme.border);

  const auto shown = static_cast<std::size_t>(std::max(area.height - panel_chrome_lines, 0));
  // Tick colours depend on the whole list, oldest first, filtered or not; only the newest
  // prints that pass the filter are drawn.
  std::vector<Style> styles(trades.size(), theme.flat_tick);
  for (std::size_t i = 1; i < trades.size(); ++i)
    styles[i] = tick_style(trades[i].price, trades[i - 1].price, theme);
  for (std::size_t k = 0; k < trades.size() && lines.size() < shown + 2; ++k) {
    const std::size_t i = trades.size() - 1 - k;
    const TradeUpdate& trade = trades[i];
    if (trade.size < tape.filter) continue;
    Style style = tape.aggressor ? aggressor_style(trade.aggressor, theme) : styles[i];
    Style exchange_style = theme.label;
    // Marks appear only while the tape is read with a filter or by aggressor.
    if ((tape.filter > 0 || tape.aggressor) && is_large_print(trade.size, tape.filter)) {
      style = term::reversed(style);
      style.bold = true;
      exchange_style = term::reversed(exchange_style);
      exchange_style.bold = true;
    }
    lines.push_back(Line{
        Span(" " + trade.time, style),
        Span(fmt::format(" {:>8}", price_text(trade.price)), style),
        Span(fmt::format(" {:>7}", trade.size), style),
        Span("  " + trade.exchange, exchange_style),
    });
  }
  term::Paragraph{std::move(lines)}.render(term::Block::inner(area), buffer);
}

}  // namespace ladderscope::tui
