/*
 * Turns points into a chart by carving the area up from the outside in: x labels take the bottom
 * two lines, y labels and their axis line take the left columns, and what is left of `graph`
 * becomes a braille canvas. Each later step reads the shrunken `graph`, so the order of the blocks
 * in render() fixes the alignment. Segments are clipped in data units first, then scaled to dots.
 */
#include "term/line_chart.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "term/braille.hpp"

namespace ladderscope::term {
namespace {

// render() divides by max - min, so an empty range must be stopped here.
bool usable(const Axis& axis) {
  return std::isfinite(axis.min()) && std::isfinite(axis.max()) && axis.max() > axis.min();
}

// Liang-Barsky: the part of segment a-b inside the chart's ranges, if any.
std::optional<std::pair<Point, Point>> clip(Point a, Point b, const Axis& xs, const Axis& ys) {
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - xs.min(), xs.max() - a.x, a.y - ys.min(), ys.max() - a.y};
  // Negative p means the segment enters across that edge and raises t0; positive p means it leaves
  // and lowers t1. From (0,0) to (10,0) with x limited to 0..5, t1 becomes 5/10, giving
  // (0,0)-(5,0). A zero-length segment has only zero p, so it is kept whole or rejected.
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return std::nullopt;  // parallel to this edge and outside it
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return std::nullopt;
  }
  return std::pair{Point{a.x + t0 * dx, a.y + t0 * dy}, Point{a.x + t1 * dx, a.y + t1 * dy}};
}

int widest(const std::vector<Span>& labels) {
  int width = 0;
  for (const auto& label : labels) width = std::max(width, label.width());
  return width;
}

// Offset of label i of n along a run of `length` cells.
int spread(std::size_t i, std::size_t n, int length) {
  // Also avoids dividing by n - 1 = 0. Otherwise label 1 of 3 along 10 cells lands at 1 * 9 / 2 =
  // 4.
  if (n < 2) return 0;
  return static_cast<int>(i) * (length - 1) / static_cast<int>(n - 1);
}

}  // namespace

void LineChart::render(const Rect& area, Buffer& buffer) const {
  if (area.empty()) return;
  Rect graph = area;
  std::optional<int> x_axis_row, y_axis_column;
  if (!x_axis_.labels().empty() && graph.height >= 2) {
    graph.height -= 2;  // the label line and the axis line above it
    x_axis_row = graph.bottom();
  }
  if (!y_axis_.labels().empty()) {
    // Leaves at least one column for the axis line; wider labels are cut.
    const int label_width = std::min(widest(y_axis_.labels()), std::max(graph.width - 1, 0));
    for (std::size_t i = 0; i < y_axis_.labels().size() && graph.height > 0; ++i) {
      const Span& label = y_axis_.labels()[i];
      // Counted up from the bottom, since rows grow downwards and label 0 is the low end.
      const int row = graph.bottom() - 1 - spread(i, y_axis_.labels().size(), graph.height);
      const int column = graph.left() + std::max(label_width - label.width(), 0);
      buffer.set_string(column, row, label.text, label.style, label_width);
    }
    if (graph.width > label_width) {
      y_axis_column = graph.left() + label_width;
      graph.x += label_width + 1;
      graph.width -= label_width + 1;
    }
  }
  if (x_axis_row) {
    for (int x = graph.left(); x < graph.right(); ++x)
      buffer.set_string(x, *x_axis_row, "─", x_axis_.style());
    for (std::size_t i = 0; i < x_axis_.labels().size() && graph.width > 0; ++i) {
      const Span& label = x_axis_.labels()[i];
      const std::size_t n = x_axis_.labels().size();
      int column = graph.left() + spread(i, n, graph.width);
      // With the graph at columns 5..24, a last label 4 wide starts at 24 - 3 = 21. Middle labels
      // are centred on their position, and a single label stays at the left.
      if (n >= 2 && i == n - 1)
        column -= label.width() - 1;  // the last one ends at the edge
      else if (i > 0)
        column -= label.width() / 2;
      // Clamped so that a wide label does not run into the y label column.
      buffer.set_string(std::max(column, graph.left()), *x_axis_row + 1, label.text, label.style,
                        graph.right() - std::max(column, graph.left()));
    }
  }
  if (y_axis_column) {
    for (int y = graph.top(); y < graph.bottom(); ++y)
      buffer.set_string(*y_axis_column, y, "│", y_axis_.style());
    if (x_axis_row) buffer.set_string(*y_axis_column, *x_axis_row, "└", y_axis_.style());
  }
  // Checked after the axes are drawn, so a chart without data still shows its frame and labels.
  if (graph.empty() || points_.empty() || !usable(x_axis_) || !usable(y_axis_)) return;

  BrailleCanvas canvas(graph.width, graph.height);
  const auto dot_x = [&](double x) {
    // Scaled to dot_width() - 1 so that max lands on the last dot: with 20 dots, the middle of the
    // range is 9.5, rounded to 10.
    return static_cast<int>(std::lround((x - x_axis_.min()) / (x_axis_.max() - x_axis_.min()) *
                                        (canvas.dot_width() - 1)));
  };
  const auto dot_y = [&](double y) {
    // Measured down from max, because dot row 0 is the top.
    return static_cast<int>(std::lround((y_axis_.max() - y) / (y_axis_.max() - y_axis_.min()) *
                                        (canvas.dot_height() - 1)));
  };
  const auto finite = [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  // A lone point (or one whose neighbours are unusable) is drawn as a segment onto itself.
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const Point a = points_[i];
    const Point b = i + 1 < points_.size() ? points_[i + 1] : a;
    if (!finite(a)) continue;
    const auto part = clip(a, finite(b) ? b : a, x_axis_, y_axis_);
    if (!part) continue;
    canvas.line(dot_x(part->first.x), dot_y(part->first.y), dot_x(part->second.x),
                dot_y(part->second.y));
  }
  canvas.render(graph.left(), graph.top(), buffer, style_);
}

}  // namespace ladderscope::term
