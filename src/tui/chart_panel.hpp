#pragma once

#include <span>

namespace ladderscope::tui {

// The axes of the price chart for a non-empty price list.
struct ChartBounds {
  double x_max;  // the larger of the last index and 1, so one price still spans an axis
  double y_min;  // lowest price less the margin
  double y_max;  // highest price plus the margin
  double lowest;
  double highest;
};

ChartBounds chart_bounds(std::span<const double> prices);

}  // namespace ladderscope::tui
