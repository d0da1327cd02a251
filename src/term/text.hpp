#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "term/buffer.hpp"
#include "term/style.hpp"

namespace ladderscope::term {

// A run of text in one style.
struct Span {
  std::string text;
  Style style{};

  Span() = default;
  Span(std::string text, Style style = {}) : text(std::move(text)), style(style) {}  // NOLINT
  Span(const char* text, Style style = {}) : text(text), style(style) {}             // NOLINT

  int width() const;
  bool operator==(const Span&) const = default;
};

// One line of styled runs, drawn left to right with no wrapping.
struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(std::vector<Span> spans) : spans(std::move(spans)) {}  // NOLINT
  Line(std::initializer_list<Span> spans) : spans(spans) {}
  Line(Span span) : spans{std::move(span)} {}                                        // NOLINT
  Line(std::string text, Style style = {}) : spans{Span(std::move(text), style)} {}  // NOLINT
  Line(const char* text, Style style = {}) : spans{Span(text, style)} {}             // NOLINT

  // Columns the line takes: one per code point.
  int width() const;
  bool operator==(const Line&) const = default;
};

// Draws `line` from (x, y), cut after `max_width` columns. Returns the column just after the
// line's end or the cut, whichever comes first.
int draw_line(Buffer& buffer, int x, int y, const Line& line, int max_width);

}  // namespace ladderscope::term
