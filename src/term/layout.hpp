#pragma once

#include <initializer_list>
#include <span>
#include <vector>

#include "term/rect.hpp"

namespace ladderscope::term {

// How much of an area one part of a split takes.
struct Constraint {
  enum class Kind { Length, Percentage, Fill };
  Kind kind = Kind::Fill;
  int value = 0;

  static Constraint length(int cells) { return {Kind::Length, cells}; }
  static Constraint percentage(int percent) { return {Kind::Percentage, percent}; }
  // Shares what the lengths and percentages leave, equally with the other fills.
  static Constraint fill() { return {Kind::Fill, 0}; }
};

// Splits `area` into one part per constraint, in order: left to right (columns) or top to
// bottom (rows). Percentages are of the whole area. The part boundaries are the running
// totals rounded to whole cells, so percentages summing to 100 cover the area with no gap,
// e.g. 65/35 of 81 columns gives 53 and 28. Parts that do not fit are cut at the area's
// edge (possibly to nothing).
std::vector<Rect> split_columns(const Rect& area, std::span<const Constraint> constraints);
std::vector<Rect> split_rows(const Rect& area, std::span<const Constraint> constraints);
inline std::vector<Rect> split_columns(const Rect& area, std::initializer_list<Constraint> cs) {
  return split_columns(area, std::span<const Constraint>(cs.begin(), cs.size()));
}
inline std::vector<Rect> split_rows(const Rect& area, std::initializer_list<Constraint> cs) {
  return split_rows(area, std::span<const Constraint>(cs.begin(), cs.size()));
}

// A w x h rectangle centred in `area` and clamped to it: min(area.width, w) wide, its left
// edge at (area.width - w) / 2 rounded down when it fits and at the area's left otherwise;
// the same for the height.
Rect centered(const Rect& area, int width, int height);

}  // namespace ladderscope::term
