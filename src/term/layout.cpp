/*
 * Turns constraints into rectangles by computing cell boundaries along one axis and taking each
 * part as the gap between two neighbours. Both splits share that calculation and differ only in
 * the axis they cut.
 */
#include "term/layout.hpp"

#include <algorithm>
#include <cmath>

namespace ladderscope::term {
namespace {

// Boundaries of the parts along one axis of `total` cells: offsets 0 = b[0] <= ... <= b[n].
std::vector<int> boundaries(int total, std::span<const Constraint> constraints) {
  total = std::max(total, 0);
  std::vector<double> sizes;
  double fixed = 0;
  int fills = 0;
  for (const auto& c : constraints) {
    double size = 0;
    // Negative values count as zero, so the running total never falls and no part gets a negative
    // size.
    if (c.kind == Constraint::Kind::Length) size = std::max(c.value, 0);
    if (c.kind == Constraint::Kind::Percentage) size = total * std::max(c.value, 0) / 100.0;
    if (c.kind == Constraint::Kind::Fill) ++fills;
    fixed += size;
    sizes.push_back(size);
  }
  // When the fixed parts already use up the area, the fills get zero.
  const double share = fills > 0 ? std::max(total - fixed, 0.0) / fills : 0.0;
  std::vector<int> bounds{0};
  double running = 0;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    running += constraints[i].kind == Constraint::Kind::Fill ? share : sizes[i];
    // Rounding the running total rather than each size stops errors adding up: three fills over 10
    // cells end at 3, 7 and 10, so they are 3, 4 and 3 wide. Capping at total cuts lengths 8 and 5
    // to 8 and 2.
    bounds.push_back(std::min(static_cast<int>(std::lround(running)), total));
  }
  return bounds;
}

}  // namespace

std::vector<Rect> split_columns(const Rect& area, std::span<const Constraint> constraints) {
  const auto b = boundaries(area.width, constraints);
  std::vector<Rect> parts;
  for (std::size_t i = 0; i < constraints.size(); ++i)
    parts.push_back(Rect{area.x + b[i], area.y, b[i + 1] - b[i], std::max(area.height, 0)});
  return parts;
}

std::vector<Rect> split_rows(const Rect& area, std::span<const Constraint> constraints) {
  const auto b = boundaries(area.height, constraints);
  std::vector<Rect> parts;
  for (std::size_t i = 0; i < constraints.size(); ++i)
    parts.push_back(Rect{area.x, area.y + b[i], std::max(area.width, 0), b[i + 1] - b[i]});
  return parts;
}

Rect centered(const Rect& area, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int w = std::min(area.width, width);
  const int h = std::min(area.height, height);
  // Tests the requested width, not the clamped one: 5 in 10 starts 2 cells in, while 12 in 10
  // starts at the area's edge.
  const int x = area.width >= width ? area.x + (area.width - width) / 2 : area.x;
  const int y = area.height >= height ? area.y + (area.height - height) / 2 : area.y;
  return Rect{x, y, std::max(w, 0), std::max(h, 0)};
}

}  // namespace ladderscope::term
