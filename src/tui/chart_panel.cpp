// The price chart above the trades: recent trade prices as a braille line, the vertical
// range padded so that a flat series does not sit on the border.
#include "tui/chart_panel.hpp"

#include <algorithm>
#include <vector>

#include "term/block.hpp"
#include "term/line_chart.hpp"
#include "term/paragraph.hpp"
#include "tui/text_format.hpp"
#include "tui/tui.hpp"

namespace ladderscope::tui {

ChartBounds chart_bounds(std::span<const double> prices) {
  const auto [lo, hi] = std::minmax_element(prices.begin(), prices.end());
  const double range = *hi - *lo;
  // A flat series still gets a visible band around it.
  const double margin = range < 1e-9 ? 0.01 : 0.05 * range;
  return ChartBounds{
      .x_max = std::max(static_cast<double>(prices.size()) - 1.0, 1.0),
      .y_min = *lo - margin,
      .y_max = *hi + margin,
      .lowest = *lo,
      .highest = *hi,
  };
}

void render_chart(term::Buffer& buffer, const term::Rect& area,
                  std::span<const double> price_history, const Theme& theme) {
  term::Block()
      .title(term::Line(" Price ", theme.title))
      .border_style(theme.border)
      .render(area, buffer);
  const term::Rect inner = term::Block::inner(area);
  if (price_history.empty()) {
    term::Paragraph{{term::Line(" Waiting for trades...", theme.label)}}.render(inner, buffer);
    return;
  }

  const ChartBounds bounds = chart_bounds(price_history);
  std::vector<term::Point> points;
  points.reserve(price_history.size());
  for (const double price : price_history)
    points.push_back({static_cast<double>(points.size()), price});
  term::LineChart()
      .points(std::move(points))
      .x_axis(term::Axis(0.0, bounds.x_max).style(theme.axis))
      .y_axis(term::Axis(bounds.y_min, bounds.y_max)
                  .labels({term::Span(price_text(bounds.lowest), theme.axis),
                           term::Span(price_text(bounds.highest), theme.axis)})
                  .style(theme.axis))
      .style(theme.chart)
      .render(inner, buffer);
}

}  // namespace ladderscope::tui
