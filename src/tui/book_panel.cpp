// The left panel: status and information lines above the price ladder, bids on the left
// and asks on the right, each level with its size bar and, when it has several, its makers.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "term/block.hpp"
#include "term/paragraph.hpp"
#include "tui/tui.hpp"
#include "tui/text_format.hpp"
#include "version.hpp"

namespace ladderscope::tui {
namespace {

using term::bold;
using term::Color;
using term::fg;
using term::Line;
using term::Span;
using term::Style;

constexpr Style gray = fg(Color::Gray);
constexpr Style white = fg(Color::White);
constexpr Style green = fg(Color::Green);
constexpr Style red = fg(Color::Red);
constexpr Style cyan = fg(Color::Cyan);
constexpr Style magenta = fg(Color::Magenta);
constexpr Style yellow = fg(Color::Yellow);

constexpr int bar_width = 10;
const std::string blank_side(29, ' ');  // one side of the ladder, nothing to show

Style sign_style(double value, double above, double below) {
  if (value > above) return green;
  if (value < below) return red;
  return white;
}

Line title_line(const BookView& view) {
  std::string text;
  if (!view.connected) {
    text = fmt::format(" {} L2 | DISCONNECTED", view.symbol);
  } else if (view.bid_count == 0 && view.ask_count == 0) {
    text = fmt::format(" {} L2 | Waiting for data...", view.symbol);
  } else {
    const std::string spread_text =
        view.spread ? "Spread: $" + price_text(*view.spread) : "Spread: --";
    text = fmt::format(" {} L2 | Depth: {} | {} | Updates: {}", view.symbol, view.depth,
                       spread_text, view.update_count);
  }
  return Line(std::move(text), bold(Color::White));
}

Line company_line(const CompanyInfo& company) {
  Line line{Span(" " + company.long_name, yellow)};
  if (!company.industry.empty() || !company.category.empty())
    line.spans.emplace_back(fmt::format(" | {} / {}", company.industry, company.category), gray);
  return line;
}

Line metrics_line(const MetricsSnapshot& s) {
  const auto cum = [](double v) { return Span(signed_text(v, 1), sign_style(v, 0.0, 0.0)); };
  return Line{
      Span(" Pressure: ", gray),
      Span(fmt::format("{:.2f}", s.ratio), sign_style(s.ratio, 1.0, 1.0)),
      Span("  Z: ", gray),
      s.z ? Span(signed_text(*s.z, 2), sign_style(*s.z, 0.5, -0.5)) : Span("--", white),
      Span("  Cum100/20/5: ", gray),
      cum(s.cum100),
      Span("/", gray),
      cum(s.cum20),
      Span("/", gray),
      cum(s.cum5),
      Span("  Ticks: ", gray),
      Span(std::to_string(s.ticks_up), green),
      Span("/", gray),
      Span(std::to_string(s.ticks_down), red),
  };
}

Line luld_line(const BookView& view) {
  if (view.luld_active && view.limit_up > 0.0 && view.limit_down > 0.0) {
    return Line{Span(" LULD: ", gray), Span("▲" + price_text(view.limit_up), magenta),
                Span(" / ", gray), Span("▼" + price_text(view.limit_down), magenta)};
  }
  return Line(" LULD: connecting...", gray);
}

// Bar and filler lengths of one level against the largest level of the frame.
struct Bar {
  std::string blocks;
  std::string filler;
};

Bar bar_for(std::int64_t size, std::int64_t largest) {
  const double scaled =
      std::ceil(static_cast<double>(size) / static_cast<double>(largest) * bar_width);
  const int n = scaled > 0.0 ? static_cast<int>(std::min(scaled, 1e6)) : 0;
  Bar bar;
  for (int i = 0; i < n; ++i) bar.blocks += "█";
  bar.filler.assign(n <= bar_width ? static_cast<std::size_t>(bar_width - n) : 0, ' ');
  return bar;
}

std::int64_t largest_level(const BookView& view) {
  std::int64_t largest = 1;
  for (const auto& level : view.bids) largest = std::max(largest, level.total_size);
  for (const auto& level : view.asks) largest = std::max(largest, level.total_size);
  return largest;
}

void add_bid_part(Line& line, const AggregatedLevel* level, std::int64_t largest) {
  if (!level) {
    line.spans.emplace_back(blank_side);
    return;
  }
  const Bar bar = bar_for(level->total_size, largest);
  line.spans.emplace_back(fmt::format(" {:>8}", level->total_size), green);
  line.spans.emplace_back(" " + bar.filler + bar.blocks, green);
  line.spans.emplace_back(fmt::format(" {:>8}", price_text(level->price)), white);
}

void add_ask_part(Line& line, const AggregatedLevel* level, std::int64_t largest) {
  if (!level) {
    line.spans.emplace_back(blank_side);
    return;
  }
  const Bar bar = bar_for(level->total_size, largest);
  line.spans.emplace_back(fmt::format("{:<8} ", price_text(level->price)), white);
  line.spans.emplace_back(bar.blocks + bar.filler + " ", red);
  line.spans.emplace_back(fmt::format("{:<8}", level->total_size), red);
}

std::string_view maker_name(const std::string& name) {
  return name.empty() ? std::string_view("L1") : std::string_view(name);
}

// The makers behind row i, side by side, when either level has more than one.
void add_maker_lines(std::vector<Line>& lines, const AggregatedLevel* bid,
                     const AggregatedLevel* ask, std::size_t max_lines) {
  const std::size_t nb = bid && bid->makers.size() > 1 ? bid->makers.size() : 0;
  const std::size_t na = ask && ask->makers.size() > 1 ? ask->makers.size() : 0;
  for (std::size_t j = 0; j < std::max(nb, na) && lines.size() < max_lines; ++j) {
    Line line;
    if (j < nb) {
      const auto& [name, size] = bid->makers[j];
      line.spans.emplace_back(fmt::format("{:>9} [{:<4}]{:13}", size, maker_name(name), ""), gray);
    } else {
      line.spans.emplace_back(blank_side, gray);
    }
    line.spans.emplace_back(" │ ", gray);
    if (j < na) {
      const auto& [name, size] = ask->makers[j];
      line.spans.emplace_back(fmt::format("{:14}[{:<4}] {}", "", maker_name(name), size), gray);
    } else {
      line.spans.emplace_back("", gray);
    }
    lines.push_back(std::move(line));
  }
}

// The ladder's rows; rows past `max_lines` could not be shown and are not built.
void add_ladder(std::vector<Line>& lines, const BookView& view, std::size_t max_lines) {
  const std::int64_t largest = largest_level(view);
  const std::size_t rows = std::max(view.bids.size(), view.asks.size());
  for (std::size_t i = 0; i < rows && lines.size() < max_lines; ++i) {
    const AggregatedLevel* bid = i < view.bids.size() ? &view.bids[i] : nullptr;
    const AggregatedLevel* ask = i < view.asks.size() ? &view.asks[i] : nullptr;
    Line row;
    row.spans.reserve(7);
    add_bid_part(row, bid, largest);
    row.spans.emplace_back(" │ ", gray);
    add_ask_part(row, ask, largest);
    lines.push_back(std::move(row));
    add_maker_lines(lines, bid, ask, max_lines);
  }
}

}  // namespace

void render_book(term::Buffer& buffer, const term::Rect& area, const BookView& view) {
  term::Block()
      .title(Line(fmt::format(" {} L2 Book ", view.symbol), bold(Color::White)))
      .bottom_title(Line(fmt::format(" v{} ", version_text), fg(Color::DarkGray)))
      .border_style(gray)
      .render(area, buffer);
  const term::Rect inner = term::Block::inner(area);
  const auto max_lines = static_cast<std::size_t>(std::max(inner.height, 0));

  std::vector<Line> lines;
  lines.reserve(std::min<std::size_t>(max_lines + 1, 128));
  lines.push_back(title_line(view));
  if (!view.depth_status.empty())
    lines.emplace_back(fmt::format(" ⚠ Depth: {}", view.depth_status), yellow);
  if (view.company) lines.push_back(company_line(*view.company));
  if (view.bid_count > 0 || view.ask_count > 0) lines.push_back(metrics_line(view.snapshot));
  if (view.volume > 0.0 || view.vwap > 0.0) {
    lines.push_back(Line{Span(" Vol: ", gray), Span(volume_text(view.volume), cyan),
                         Span("  VWAP: ", gray), Span(price_text(view.vwap), cyan)});
  }
  if (view.show_luld) lines.push_back(luld_line(view));
  lines.emplace_back("");
  lines.push_back(Line{Span("     Size  Bar          Price", gray), Span(" │ ", gray),
                       Span("Price          Bar  Size", gray)});
  std::string separator = " ";
  for (int i = 0; i < 29; ++i) separator += "─";
  separator += "┼";
  for (int i = 0; i < 30; ++i) separator += "─";
  lines.emplace_back(std::move(separator), gray);
  add_ladder(lines, view, max_lines);
  lines.emplace_back("");
  lines.emplace_back(" +/- depth │ / symbol │ l luld │ c chart │ o settings │ ? help │ q quit",
                     gray);
  term::Paragraph{std::move(lines)}.render(inner, buffer);
}

}  // namespace ladderscope::tui
