// The depth heatmap in the chart's place: time to the right, price up, each cell two price
// steps drawn as an upper-half block (foreground the upper step, background the lower), bids
// and asks on scales of their own, the best prices of each column over the heat and the
// prints on top.
#include "tui/heatmap_panel.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "market/depth_history.hpp"
#include "term/block.hpp"
#include "term/color_depth.hpp"
#include "term/paragraph.hpp"
#include "tui/text_format.hpp"
#include "tui/tui.hpp"

namespace ladderscope::tui {
namespace {

using term::Color;
using term::fg;
using term::RgbColor;

RgbColor mix(RgbColor from, RgbColor to, double t) {
  const auto channel = [t](int a, int b) {
    return static_cast<std::uint8_t>(a + (b - a) * t + 0.5);
  };
  return {channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b)};
}

constexpr RgbColor bid_line{0, 230, 230};
constexpr RgbColor ask_line{255, 230, 0};

// What one price step of one column shows.
struct StepPaint {
  int level = 0;  // 0 for nothing
  Side side = Side::Bid;
  bool line = false;  // the column's best bid or ask is at this step
};

// Every colour the panel paints, named once: a cell holds a Color, not the 24-bit value.
struct Palette {
  std::array<std::array<Color, heat_levels + 1>, 2> heat{};
  std::array<Color, 2> lines{};
};

const Palette& palette() {
  static const Palette built = [] {
    Palette p;
    for (const Side side : {Side::Bid, Side::Ask}) {
      const auto s = static_cast<std::size_t>(side);
      for (int level = 1; level <= heat_levels; ++level)
        p.heat[s][static_cast<std::size_t>(level)] = term::rgb_color(heat_color(side, level));
    }
    p.lines = {term::rgb_color(bid_line), term::rgb_color(ask_line)};
    return p;
  }();
  return built;
}

Color paint_color(const Palette& colors, const StepPaint& paint) {
  const auto s = static_cast<std::size_t>(paint.side);
  if (paint.line) return colors.lines[s];
  return colors.heat[s][static_cast<std::size_t>(std::clamp(paint.level, 1, heat_levels))];
}

bool painted(const StepPaint& paint) {
  return paint.line || paint.level > 0;
}

// The symbols a heat cell takes, encoded once: a cell is then a copy and a style.
struct Glyphs {
  term::Cell upper{U'▀', {}};
  term::Cell lower{U'▄', {}};
  term::Cell line{U'─', {}};
  std::array<term::Cell, heat_levels + 1> shades{};
};

const Glyphs& glyphs() {
  static const Glyphs built = [] {
    Glyphs g;
    for (int level = 0; level <= heat_levels; ++level)
      g.shades[static_cast<std::size_t>(level)] = term::Cell(heat_shade(level), {});
    return g;
  }();
  return built;
}

term::Cell styled(term::Cell cell, term::Style style) {
  cell.set_style(style);
  return cell;
}

// One cell from its two steps, in colour or in shades.
term::Cell heat_cell(const StepPaint& upper, const StepPaint& lower, term::ColorDepth depth,
                     const Palette& colors, const Glyphs& symbols) {
  if (depth == term::ColorDepth::Shades) {
    if (upper.line || lower.line) return symbols.line;
    return symbols.shades[static_cast<std::size_t>(
        std::clamp(std::max(upper.level, lower.level), 0, heat_levels))];
  }
  if (painted(upper) && painted(lower))
    return styled(symbols.upper, term::on(paint_color(colors, upper), paint_color(colors, lower)));
  if (painted(upper)) return styled(symbols.upper, fg(paint_color(colors, upper)));
  if (painted(lower)) return styled(symbols.lower, fg(paint_color(colors, lower)));
  return term::Cell{};
}

std::string step_price(std::int64_t step, std::int64_t width) {
  // In doubles: a step at the far end of the range times its width is beyond an int64.
  return price_text(static_cast<double>(step) * static_cast<double>(width) / 10000.0);
}

// A print's style by its aggressor; without colour, only the style's attributes.
term::Style print_style(Aggressor aggressor, const Theme& theme, bool colour) {
  term::Style style = aggressor == Aggressor::Buy    ? theme.buy_aggressor
                      : aggressor == Aggressor::Sell ? theme.sell_aggressor
                                                     : theme.text;
  if (!colour) style.fg = style.bg = Color::Reset;
  return style;
}

}  // namespace

std::int64_t heat_scale(std::span<std::int64_t> sizes) {
  if (sizes.empty()) return 0;
  const std::size_t at = ((sizes.size() - 1) * 95 + 50) / 100;
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(at), sizes.end());
  return sizes[at];
}

int heat_level(std::int64_t size, std::int64_t scale) {
  return HeatLevels(scale)(size);
}

// A size at or above scale tops out; below it, level 1 + floor(size * 7 / scale), which
// reaches j + 1 from ceil(j * scale / 7) on. Split as j * (scale / 7) plus the rest's share,
// the least sizes cannot overflow.
HeatLevels::HeatLevels(std::int64_t scale) : shown_(scale > 0) {
  if (!shown_) return;
  constexpr std::int64_t steps = heat_levels - 1;
  const std::int64_t whole = scale / steps;
  const std::int64_t rest = scale % steps;
  for (std::int64_t j = 1; j <= steps; ++j)
    least_[static_cast<std::size_t>(j - 1)] = j * whole + (j * rest + steps - 1) / steps;
}

term::RgbColor heat_color(Side side, int level) {
  const RgbColor deep = side == Side::Bid ? RgbColor{10, 30, 110} : RgbColor{110, 40, 0};
  const RgbColor bright = side == Side::Bid ? RgbColor{40, 110, 255} : RgbColor{255, 130, 0};
  const RgbColor white{255, 255, 255};
  const double t = static_cast<double>(std::clamp(level, 1, heat_levels) - 1) / (heat_levels - 1);
  return t < 0.6 ? mix(deep, bright, t / 0.6) : mix(bright, white, (t - 0.6) / 0.4);
}

char32_t heat_shade(int level) {
  if (level <= 0) return U' ';
  if (level <= 2) return U'░';
  if (level <= 4) return U'▒';
  if (level <= 6) return U'▓';
  return U'█';
}

char32_t print_mark(std::int64_t size) {
  if (size < 1000) return U'·';
  if (size < 10'000) return U'•';
  return U'●';
}

std::string interval_text(std::int64_t milliseconds) {
  if (milliseconds < 1000) return fmt::format("{}ms", milliseconds);
  if (milliseconds % 60'000 == 0) return fmt::format("{}m", milliseconds / 60'000);
  if (milliseconds % 1000 == 0) return fmt::format("{}s", milliseconds / 1000);
  return fmt::format("{:.1f}s", static_cast<double>(milliseconds) / 1000.0);
}

void render_heatmap(term::Buffer& buffer, const term::Rect& area, const HeatView& view,
                    const Theme& theme) {
  // A theme without colour draws the heat as a terminal without colour has it.
  const term::ColorDepth depth = theme.colorless ? term::ColorDepth::Shades : view.depth;
  const std::int64_t interval = view.grid.interval.count();
  std::string title = fmt::format(" Heatmap {} ", interval_text(interval));
  if (view.step_width > 0) {
    // The step as a price, cents from a cent up.
    const double step = static_cast<double>(view.step_width) / 10000.0;
    title += view.step_width >= 100 ? fmt::format("{:.2f} ", step) : fmt::format("{:.4f} ", step);
  }
  term::Block block;
  block.title(term::Line(title, theme.title)).border_style(theme.border);
  const term::Rect inner = term::Block::inner(area);
  if (view.columns.empty() || view.step_width <= 0 || inner.empty()) {
    block.render(area, buffer);
    term::Paragraph{{term::Line(" Waiting for depth...", theme.label)}}.render(inner, buffer);
    return;
  }

  const int rows = inner.height;
  // Upper step of the first row; the centre held where the rows' steps stay representable.
  const std::int64_t top =
      std::clamp(view.centre_step, -max_centre_step, max_centre_step) + rows - 1;
  const std::int64_t bottom = top - 2 * rows + 1;
  // Price labels at the left, as the chart has them: top, middle and bottom rows.
  const int label_rows[] = {0, rows / 2, rows - 1};
  int label_width = 0;
  for (const int row : label_rows)
    label_width =
        std::max(label_width, static_cast<int>(step_price(top - 2 * row, view.step_width).size()));
  label_width += 1;
  const int heat_x = inner.x + label_width;
  const int width = inner.right() - heat_x;
  if (width <= 0) {
    block.render(area, buffer);
    return;
  }

  // The columns shown: the newest at the right edge, one per interval.
  const std::int64_t newest = view.columns.back().index;
  const auto x_of = [&](std::int64_t index) { return inner.right() - 1 - (newest - index); };
  std::size_t shown_levels = 0;
  for (const HeatColumn& column : view.columns)
    if (x_of(column.index) >= heat_x) shown_levels += column.levels.size();
  std::vector<std::int64_t> bid_sizes;
  std::vector<std::int64_t> ask_sizes;
  bid_sizes.reserve(shown_levels);
  ask_sizes.reserve(shown_levels);
  for (const HeatColumn& column : view.columns) {
    if (x_of(column.index) < heat_x) continue;
    for (const HeatLevel& level : column.levels) {
      if (level.step < bottom || level.step > top) continue;
      if (level.bid > 0) bid_sizes.push_back(level.bid);
      if (level.ask > 0) ask_sizes.push_back(level.ask);
    }
  }
  const std::int64_t bid_scale = heat_scale(bid_sizes);
  const std::int64_t ask_scale = heat_scale(ask_sizes);
  block.bottom_title(
      term::Line{term::Span(" bid ", theme.label),
                 term::Span(volume_text(static_cast<double>(bid_scale)), theme.heat_bid),
                 term::Span(" ask ", theme.label),
                 term::Span(volume_text(static_cast<double>(ask_scale)), theme.heat_ask),
                 term::Span(" ", theme.label)});
  block.render(area, buffer);

  for (const int row : label_rows)
    buffer.set_string(inner.x, inner.y + row, step_price(top - 2 * row, view.step_width),
                      theme.axis, label_width - 1);

  const HeatLevels bid_levels(bid_scale);
  const HeatLevels ask_levels(ask_scale);
  const Palette& colors = palette();
  const Glyphs& symbols = glyphs();
  std::vector<StepPaint> steps(static_cast<std::size_t>(2 * rows));
  for (const HeatColumn& column : view.columns) {
    const int x = x_of(column.index);
    if (x < heat_x) continue;
    std::fill(steps.begin(), steps.end(), StepPaint{});
    const auto at = [&](std::int64_t step) -> StepPaint* {
      if (step < bottom || step > top) return nullptr;
      return &steps[static_cast<std::size_t>(top - step)];
    };
    for (const HeatLevel& level : column.levels) {
      StepPaint* paint = at(level.step);
      if (!paint) continue;
      const int bid = bid_levels(level.bid);
      const int ask = ask_levels(level.ask);
      *paint = ask > bid ? StepPaint{ask, Side::Ask} : StepPaint{bid, Side::Bid};
    }
    if (column.best_bid != 0)
      if (StepPaint* paint = at(step_of(column.best_bid, view.step_width)))
        *paint = StepPaint{paint->level, Side::Bid, true};
    if (column.best_ask != 0)
      if (StepPaint* paint = at(step_of(column.best_ask, view.step_width)))
        *paint = StepPaint{paint->level, Side::Ask, true};
    for (int row = 0; row < rows; ++row) {
      const auto upper = static_cast<std::size_t>(2 * row);
      buffer.at(x, inner.y + row) =
          heat_cell(steps[upper], steps[upper + 1], depth, colors, symbols);
    }
  }

  // Prints over the heat, keeping the cell's background where it has one.
  const std::int64_t interval_ns = interval * 1'000'000;
  for (const HeatPrint& print : view.prints) {
    const int x = x_of(print.at / interval_ns);
    const std::int64_t step = step_of(print.price, view.step_width);
    if (x < heat_x || x >= inner.right() || step < bottom || step > top) continue;
    const int y = inner.y + static_cast<int>((top - step) / 2);
    term::Cell& cell = buffer.at(x, y);
    const bool colour = depth != term::ColorDepth::Shades;
    term::Style style = print_style(print.aggressor, theme, colour);
    if (colour) {
      const term::Style under = cell.style();
      if (cell.symbol() == "▀" && term::is_rgb(under.bg)) {
        style.bg = (top - step) % 2 == 0 ? under.fg : under.bg;
      } else if (term::is_rgb(under.fg)) {
        style.bg = under.fg;
      }
    }
    cell = term::Cell(print_mark(print.size), style);
  }
}

}  // namespace ladderscope::tui
