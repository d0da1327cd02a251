#pragma once

#include <utility>
#include <vector>

#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace ladderscope::term {

struct Point {
  double x = 0;
  double y = 0;
};

// One axis of a chart: the data range shown, and optional labels spread evenly along it,
// the first at the low end (left, or bottom) and the last at the high end. An axis with
// labels also gets an axis line, in the axis style.
class Axis {
 public:
  Axis() = default;
  Axis(double min, double max) : min_(min), max_(max) {}

  Axis& labels(std::vector<Span> labels) {
    labels_ = std::move(labels);
    return *this;
  }
  Axis& style(Style style) {
    style_ = style;
    return *this;
  }

  double min() const { return min_; }
  double max() const { return max_; }
  const std::vector<Span>& labels() const { return labels_; }
  Style style() const { return style_; }

 private:
  double min_ = 0;
  double max_ = 1;
  std::vector<Span> labels_;
  Style style_{};
};

// A line graph drawn with braille dots (2 x 4 per cell): every point and the segment between
// consecutive points, in the chart style. What lies outside the axes' ranges is not drawn:
// segments are clipped at the range's edges. An empty range (max <= min) or non-finite
// values draw no data.
//
// Layout inside the area: y labels right-aligned in a column at the left, then the y axis
// line "│"; x labels in the bottom line, above them the x axis line "─"; "└" where the two
// lines meet; the dots fill the rest.
//
//   LineChart().points(prices).x_axis(Axis(0, n - 1)).style(fg(Color::Cyan))
//       .y_axis(Axis(lo, hi).labels({Span(low_text, gray), Span(high_text, gray)}).style(gray))
//       .render(area, buffer);
class LineChart {
 public:
  LineChart& points(std::vector<Point> points) {
    points_ = std::move(points);
    return *this;
  }
  LineChart& x_axis(Axis axis) {
    x_axis_ = std::move(axis);
    return *this;
  }
  LineChart& y_axis(Axis axis) {
    y_axis_ = std::move(axis);
    return *this;
  }
  LineChart& style(Style style) {
    style_ = style;
    return *this;
  }

  void render(const Rect& area, Buffer& buffer) const;

 private:
  std::vector<Point> points_;
  Axis x_axis_;
  Axis y_axis_;
  Style style_{};
};

}  // namespace ladderscope::term
