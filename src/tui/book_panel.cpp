// The left panel: status and information lines above the price ladder, bids on the left
// and asks on the right, each level with its size bar and, when it has several, its makers.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "market/book_reading.hpp"

#include "term/block.hpp"
#include "term/paragraph.hpp"
#include "tui/text_format.hpp"
#include "tui/tui.hpp"
#include "version.hpp"

namespace ladderscope::tui {
namespace {

using term::Color;
using term::Line;
using term::Span;
using term::Style;

// A full bid half is 29 columns: 9 for the size, 11 for the gap, change and bar (bar_width + 1), 9
// for the price. A new width here therefore also means a new blank_side, new header texts and
// separator, and new column constants in book_layout.cpp.
constexpr int bar_width = 10;
const std::string blank_side(29, ' ');  // one side of the ladder, nothing to show

// Both comparisons are strict, so a value on a threshold stays neutral: with 0.5 and -0.5, a z of
// exactly 0.5 gets the plain text style. Passing the same number twice leaves only that number
// neutral.
Style sign_style(double value, double above, double below, const Theme& theme) {
  if (value > above) return theme.positive;
  if (value < below) return theme.negative;
  return theme.text;
}

// A lost connection wins over everything else, even when levels are still held, and an empty book
// wins over the depth and spread figures.
Line title_line(const BookView& view, const Theme& theme) {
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
  Line line(std::move(text), theme.status);
  // The age is added only beside real depth figures; the disconnected and waiting titles stand
  // alone.
  const bool live = view.connected && (view.bid_count > 0 || view.ask_count > 0);
  if (live && view.stale_seconds > 0) {
    // This picks a colour and does not decide whether to show the age: any positive age is
    // printed, so one that counts as fresh has to arrive as 0.
    const Style style =
        staleness(view.stale_seconds) == Staleness::VeryStale ? theme.very_stale : theme.stale;
    line.spans.emplace_back(fmt::format(" | Stale {}s", view.stale_seconds), style);
  }
  return line;
}

Line company_line(const CompanyInfo& company, const Theme& theme) {
  Line line{Span(" " + company.long_name, theme.company)};
  if (!company.industry.empty() || !company.category.empty()) {
    line.spans.emplace_back(fmt::format(" | {} / {}", company.industry, company.category),
                            theme.label);
  }
  return line;
}

// Each figure is coloured around its own neutral point: the ratio around 1, the cumulative figures
// around 0, and z with a dead band from -0.5 to 0.5. A missing z shows "--" in the plain style.
Line metrics_line(const MetricsSnapshot& s, const Theme& theme) {
  const Style label = theme.label;
  const auto cum = [&](double v) {
    return Span(signed_text(v, 1), sign_style(v, 0.0, 0.0, theme));
  };
  return Line{
      Span(" Pressure: ", label),
      Span(fmt::format("{:.2f}", s.ratio), sign_style(s.ratio, 1.0, 1.0, theme)),
      Span("  Z: ", label),
      s.z ? Span(signed_text(*s.z, 2), sign_style(*s.z, 0.5, -0.5, theme)) : Span("--", theme.text),
      Span("  Cum100/20/5: ", label),
      cum(s.cum100),
      Span("/", label),
      cum(s.cum20),
      Span("/", label),
      cum(s.cum5),
      Span("  Ticks: ", label),
      Span(std::to_string(s.ticks_up), theme.up_tick),
      Span("/", label),
      Span(std::to_string(s.ticks_down), theme.down_tick),
  };
}

// Prices appear only when the band is active and both limits are positive. Either way the result
// is exactly one line, which is what lines_above_ladder counts for show_luld.
Line luld_line(const BookView& view, const Theme& theme) {
  if (view.luld_active && view.limit_up > 0.0 && view.limit_down > 0.0) {
    return Line{Span(" LULD: ", theme.label), Span("▲" + price_text(view.limit_up), theme.band),
                Span(" / ", theme.label), Span("▼" + price_text(view.limit_down), theme.band)};
  }
  return Line(" LULD: connecting...", theme.label);
}

// Bar and filler lengths of one level against the largest level of the frame.
struct Bar {
  // A block glyph takes three bytes in UTF-8, so this string's size() is not its width in columns.
  std::string blocks;
  std::string filler;
};

// `room` columns hold the bar: at most bar_width blocks, the rest filler.
Bar bar_for(std::int64_t size, std::int64_t largest, int room = bar_width) {
  // Rounding up gives every positive size at least one block: against a largest of 5000, a size of
  // 1 scales to 0.002 and draws 1 block, while 2500 draws 5. The divisor must not be zero, which
  // largest_shown ensures by starting at 1.
  const double scaled =
      std::ceil(static_cast<double>(size) / static_cast<double>(largest) * bar_width);
  // The cap comes before the cast because converting a double beyond int's range is undefined
  // behaviour. Zero and negative sizes draw no blocks.
  int n = scaled > 0.0 ? static_cast<int>(std::min(scaled, 1e6)) : 0;
  if (room < bar_width) n = std::min(n, std::max(room, 0));
  Bar bar;
  for (int i = 0; i < n; ++i) bar.blocks += "█";
  // Without the comparison, a bar longer than its room would turn a negative difference into a
  // huge unsigned length.
  bar.filler.assign(n <= room ? static_cast<std::size_t>(room - n) : 0, ' ');
  return bar;
}

// What one side of the ladder shows per level: the number beside the bar (size, or the
// cumulative size), and the optional marks.
struct SideRows {
  // A view into the BookView's own vector, so the BookView must outlive these rows and stay
  // unchanged while they are in use.
  std::span<const AggregatedLevel> levels;
  // Read by level number without a bounds check, so it needs one entry for each level.
  std::vector<std::int64_t> shown;
  std::vector<bool> walls;                // empty when not marked
  std::span<const std::int64_t> changes;  // empty when not shown
  std::optional<std::size_t> cursor;

  // The bounds checks here and in change() let an empty list stand for a mark that is switched
  // off: the drawing code gets false or 0 and needs no toggle test of its own.
  bool wall(std::size_t i) const { return i < walls.size() && walls[i]; }
  std::int64_t change(std::size_t i) const { return i < changes.size() ? changes[i] : 0; }
};

SideRows side_rows(const BookView& view, Side side) {
  const auto& levels = side == Side::Bid ? view.bids : view.asks;
  SideRows rows{.levels = levels, .shown = {}, .walls = {}, .changes = {}, .cursor = {}};
  if (view.cumulative) {
    rows.shown = cumulative_sizes(levels);
  } else {
    rows.shown.reserve(levels.size());
    for (const auto& level : levels) rows.shown.push_back(level.total_size);
  }
  if (view.walls) rows.walls = wall_levels(levels, view.wall_factor);
  if (view.changes) rows.changes = side == Side::Bid ? view.bid_changes : view.ask_changes;
  // On the other side the cursor stays empty, and an empty optional equals no index, so
  // `rows.cursor == i` is false for every row there.
  if (view.cursor && view.cursor->side == side) rows.cursor = view.cursor->index;
  return rows;
}

// Both sides share one scale, so bid and ask bars can be compared by length. Starting at 1 keeps
// the divisor in bar_for above zero when there are no levels.
std::int64_t largest_shown(const SideRows& bids, const SideRows& asks) {
  std::int64_t largest = 1;
  for (const auto value : bids.shown) largest = std::max(largest, value);
  for (const auto value : asks.shown) largest = std::max(largest, value);
  return largest;
}

// A negative number brings its own sign; only a rise needs the plus added. The leading space is
// part of the width: 250 becomes " +250", five columns.
std::string change_text(std::int64_t change) {
  return change > 0 ? fmt::format(" +{}", change) : fmt::format(" {}", change);
}

Style change_style(std::int64_t change, const Theme& theme) {
  return change > 0 ? theme.size_up : theme.size_down;
}

// The size's digits in reverse video with the padding left plain, for a wall.
void add_size(Line& line, std::string padded, Style style, bool wall) {
  if (!wall) {
    line.spans.emplace_back(std::move(padded), style);
    return;
  }
  // The text must hold at least one character that is not a space, as a formatted number does. A
  // bid of 1200 arrives as five spaces and four digits and gives two spans; an ask arrives as four
  // digits and four spaces and gives digits, then a tail span that add_ask_part may remove.
  const auto first = padded.find_first_not_of(' ');
  const auto last = padded.find_last_not_of(' ');
  Style strong = style;
  strong.bold = true;
  if (first > 0) line.spans.emplace_back(padded.substr(0, first), strong);
  line.spans.emplace_back(padded.substr(first, last - first + 1), term::reversed(strong));
  if (last + 1 < padded.size()) line.spans.emplace_back(padded.substr(last + 1), strong);
}

// The cursor's mark over a span's style: reverse video switched, and the cursor's own colours
// and attributes where it has them.
Style on_cursor(Style style, const Style& cursor) {
  // Reverse is switched, not set, so a wall's already reversed digits turn plain inside a reversed
  // cursor row and still stand out.
  if (cursor.reverse) style.reverse = !style.reverse;
  if (cursor.fg != Color::Reset) style.fg = cursor.fg;
  if (cursor.bg != Color::Reset) style.bg = cursor.bg;
  style.bold = style.bold || cursor.bold;
  style.dim = style.dim || cursor.dim;
  return style;
}

// The cursor's mark for the spans from `first` on, bold for a wall.
void mark_part(Line& line, std::size_t first, bool wall, bool cursor, const Theme& theme) {
  // Starting at `first` matters because both halves share one Line: marking from 0 on the ask side
  // would also restyle the bids and the middle.
  for (std::size_t i = first; i < line.spans.size(); ++i) {
    if (wall) line.spans[i].style.bold = true;
    if (cursor) line.spans[i].style = on_cursor(line.spans[i].style, theme.cursor);
  }
}

void add_bid_part(Line& line, const SideRows& rows, std::size_t i, std::int64_t largest,
                  const Theme& theme) {
  // The blank fills the full half, so the middle bar stays in its column when the asks run deeper
  // than the bids.
  if (i >= rows.levels.size()) {
    line.spans.emplace_back(blank_side);
    return;
  }
  const std::size_t first = line.spans.size();
  const AggregatedLevel& level = rows.levels[i];
  const bool wall = rows.wall(i);
  add_size(line, fmt::format(" {:>8}", rows.shown[i]), theme.bid, wall);
  const std::int64_t change = rows.change(i);
  if (change != 0) {
    std::string text = change_text(change);
    // The change and the bar share 11 columns. " +250" takes 5 and leaves the bar 6; a text longer
    // than 11 is cut and leaves it 0. Counting bytes works because the text is plain ASCII.
    if (text.size() > bar_width + 1) text.resize(bar_width + 1);
    const int room = bar_width + 1 - static_cast<int>(text.size());
    line.spans.emplace_back(std::move(text), change_style(change, theme));
    const Bar bar = bar_for(rows.shown[i], largest, room);
    // Filler comes before blocks so that a bid bar grows leftwards from the price; the ask side
    // mirrors this.
    line.spans.emplace_back(bar.filler + bar.blocks, theme.bid_bar);
  } else {
    const Bar bar = bar_for(rows.shown[i], largest);
    line.spans.emplace_back(" " + bar.filler + bar.blocks, theme.bid_bar);
  }
  line.spans.emplace_back(fmt::format(" {:>8}", price_text(level.price)), theme.price);
  mark_part(line, first, wall, rows.cursor == i, theme);
}

void add_ask_part(Line& line, const SideRows& rows, std::size_t i, std::int64_t largest,
                  const Theme& theme) {
  if (i >= rows.levels.size()) {
    line.spans.emplace_back(blank_side);
    return;
  }
  const std::size_t first = line.spans.size();
  const AggregatedLevel& level = rows.levels[i];
  const bool wall = rows.wall(i);
  const Bar bar = bar_for(rows.shown[i], largest);
  line.spans.emplace_back(fmt::format("{:<8} ", price_text(level.price)), theme.price);
  line.spans.emplace_back(bar.blocks + bar.filler + " ", theme.ask_bar);
  add_size(line, fmt::format("{:<8}", rows.shown[i]), theme.ask, wall);
  if (const std::int64_t change = rows.change(i); change != 0) {
    // Beside the digits, over the padding.
    Span& size = line.spans.back();
    // The size was padded to 8 columns on the right, and that padding gives way to the change:
    // 1200 with a change of -300 reads "1200 -300".
    const auto digits = std::to_string(rows.shown[i]).size();
    if (!wall && size.text.size() > digits) size.text.resize(digits);
    // For a wall, add_size put the padding in a span of its own, which is dropped here unless
    // eight or more digits left none. `size` refers into the vector, so it must not be used after
    // this line.
    if (wall && size.text.find_first_not_of(' ') == std::string::npos) line.spans.pop_back();
    line.spans.emplace_back(change_text(change), change_style(change, theme));
  }
  mark_part(line, first, wall, rows.cursor == i, theme);
}

// The result may point into `name`, so it is valid only as long as that string.
std::string_view maker_name(const std::string& name) {
  return name.empty() ? std::string_view("L1") : std::string_view(name);
}

// The makers behind row i, side by side, when either level has more than one. On a wall
// the maker holding its largest part (the first) carries a mark.
void add_maker_lines(std::vector<Line>& lines, const SideRows& bids, const SideRows& asks,
                     std::size_t i, std::size_t max_lines, const Theme& theme) {
  const Style label = theme.label;
  const AggregatedLevel* bid = i < bids.levels.size() ? &bids.levels[i] : nullptr;
  const AggregatedLevel* ask = i < asks.levels.size() ? &asks.levels[i] : nullptr;
  // A level with a single maker gets no lines below it. maker_lines in book_layout.cpp applies the
  // same rule; if the two differ, clicks land on the wrong level.
  const std::size_t nb = bid && bid->makers.size() > 1 ? bid->makers.size() : 0;
  const std::size_t na = ask && ask->makers.size() > 1 ? ask->makers.size() : 0;
  for (std::size_t j = 0; j < std::max(nb, na) && lines.size() < max_lines; ++j) {
    Line line;
    if (j < nb) {
      const auto& [name, size] = bid->makers[j];
      if (j == 0 && bids.wall(i)) {
        // The columns add up to a full half: 9 for the size, 1 space, 6 for the bracketed name, 1
        // for the mark and 12 of padding make 29. The unmarked form pads 13 instead.
        line.spans.emplace_back(fmt::format("{:>9} [{:<4}]◆{:12}", size, maker_name(name), ""),
                                theme.wall);
      } else {
        line.spans.emplace_back(fmt::format("{:>9} [{:<4}]{:13}", size, maker_name(name), ""),
                                label);
      }
    } else {
      line.spans.emplace_back(blank_side, label);
    }
    line.spans.emplace_back(" │ ", theme.border);
    if (j < na) {
      const auto& [name, size] = ask->makers[j];
      if (j == 0 && asks.wall(i)) {
        line.spans.emplace_back(fmt::format("{:13}◆[{:<4}] {}", "", maker_name(name), size),
                                theme.wall);
      } else {
        line.spans.emplace_back(fmt::format("{:14}[{:<4}] {}", "", maker_name(name), size), label);
      }
    } else {
      line.spans.emplace_back("", label);
    }
    lines.push_back(std::move(line));
  }
}

// The ladder's rows; rows past `max_lines` could not be shown and are not built. Notes the
// line of each level row in `level_lines`.
void add_ladder(std::vector<Line>& lines, const BookView& view, std::size_t max_lines,
                std::vector<std::size_t>& level_lines, const Theme& theme) {
  const SideRows bids = side_rows(view, Side::Bid);
  const SideRows asks = side_rows(view, Side::Ask);
  const std::int64_t largest = largest_shown(bids, asks);
  const std::size_t rows = std::max(view.bids.size(), view.asks.size());
  for (std::size_t i = 0; i < rows && lines.size() < max_lines; ++i) {
    Line row;
    row.spans.reserve(9);
    add_bid_part(row, bids, i, largest, theme);
    row.spans.emplace_back(" │ ", theme.border);
    add_ask_part(row, asks, i, largest, theme);
    // Noted before the row is pushed, while the line count still equals the index the row will
    // get.
    level_lines.push_back(lines.size());
    lines.push_back(std::move(row));
    add_maker_lines(lines, bids, asks, i, max_lines, theme);
  }
}

// Room for the ladder's widest rows (a size change beside the ask's size) before the traded
// volume column.
constexpr int traded_column = 68;
// A figure with its space takes 9 columns, the bar 6 and the mark 1, 16 in all. The ask column
// starts 17 to the right, which leaves one column between them.
constexpr int traded_bar = 6;

// One side's traded volume at a level: the figure, a bar against the largest shown, and the
// point of control's mark.
void put_traded(term::Buffer& buffer, int x, int y, int right, std::int64_t volume,
                std::int64_t largest, bool control, Style style, Style control_style) {
  std::string text = fmt::format("{:>8} ", volume);
  const int blocks = largest > 0
                         ? static_cast<int>(std::ceil(static_cast<double>(volume) /
                                                      static_cast<double>(largest) * traded_bar))
                         : 0;
  // The bar is always padded to its full width so that the mark after it stands in the same column
  // on every row.
  for (int i = 0; i < traded_bar; ++i) text += i < blocks ? "█" : " ";
  x = buffer.set_string(x, y, text, style, std::max(right - x, 0));
  if (control) buffer.set_string(x, y, "◆", control_style, std::max(right - x, 0));
}

// The traded volume beside each level row, right of the ladder.
void render_traded(term::Buffer& buffer, const term::Rect& inner, const BookView& view,
                   std::size_t header_line, const std::vector<std::size_t>& level_lines,
                   const Theme& theme) {
  const int x = inner.x + traded_column;
  const int right = inner.right();
  if (x >= right) return;
  const int header_y = inner.y + static_cast<int>(header_line);
  buffer.set_string(x, header_y, "  Traded bid", theme.label, right - x);
  if (x + 17 < right)
    buffer.set_string(x + 17, header_y, "  Traded ask", theme.label, right - x - 17);
  // The scale covers both sides and every level in the view, including levels too deep to be
  // shown.
  std::int64_t largest = 0;
  for (const auto v : view.bid_traded) largest = std::max(largest, v);
  for (const auto v : view.ask_traded) largest = std::max(largest, v);
  for (std::size_t i = 0; i < level_lines.size(); ++i) {
    const int y = inner.y + static_cast<int>(level_lines[i]);
    if (y >= inner.bottom()) break;
    // The price lookup uses the same index, so the traded list must not be longer than its side's
    // levels. A control_key of 0 marks no level.
    if (i < view.bid_traded.size()) {
      put_traded(buffer, x, y, right, view.bid_traded[i], largest,
                 view.control_key != 0 && price_key(view.bids[i].price) == view.control_key,
                 theme.bid, theme.point_of_control);
    }
    if (i < view.ask_traded.size()) {
      put_traded(buffer, x + 17, y, right, view.ask_traded[i], largest,
                 view.control_key != 0 && price_key(view.asks[i].price) == view.control_key,
                 theme.ask, theme.point_of_control);
    }
  }
}

// What the cursor's level costs to reach: in place of the key hints while the cursor is on.
Line cursor_readout(const BookView& view, const LevelCursor& cursor, const Theme& theme) {
  const auto& levels = cursor.side == Side::Bid ? view.bids : view.asks;
  const char* side = cursor.side == Side::Bid ? "Bid" : "Ask";
  if (cursor.index >= levels.size()) return Line(fmt::format(" {}: no levels", side), theme.text);
  const AggregatedLevel& level = levels[cursor.index];
  const Sweep sweep = sweep_to(levels, cursor.index);
  std::string distance = "--";
  // Without a mid price the distance stays "--". Otherwise it is signed: a level at 100.05 with
  // the mid at 100.00 is 5 cents above it, and bids below the mid come out negative.
  if (const auto mid = mid_price(view.bids, view.asks)) {
    distance = fmt::format("{}¢ {} bps", signed_text((level.price - *mid) * 100.0, 1),
                           signed_text(basis_points(level.price, *mid), 1));
  }
  return Line{
      Span(fmt::format(" {} #{} {}", side, cursor.index + 1, price_text(level.price)),
           theme.status),
      Span(fmt::format(" | size {} | cum {} | avg {} | ${} | {}", grouped_text(sweep.size),
                       grouped_text(sweep.cumulative), price_text(sweep.average_price),
                       volume_text(sweep.notional), distance),
           theme.text),
  };
}

}  // namespace

// book_layout() finds the level rows again for the mouse: a line above the ladder or a change
// to a level row's columns goes there too.
void render_book(term::Buffer& buffer, const term::Rect& area, const BookView& view,
                 const Theme& theme) {
  const Style label = theme.label;
  term::Block()
      .title(Line(fmt::format(" {} L2 Book{} ", view.symbol, view.replay_title), theme.title))
      .bottom_title(Line(fmt::format(" v{} ", version_text), theme.muted))
      .border_style(theme.border)
      .render(area, buffer);
  const term::Rect inner = term::Block::inner(area);
  // A negative height cast to an unsigned type would become an enormous line limit, hence the
  // floor of 0.
  const auto max_lines = static_cast<std::size_t>(std::max(inner.height, 0));

  std::vector<Line> lines;
  lines.reserve(std::min<std::size_t>(max_lines + 1, 128));
  lines.push_back(title_line(view, theme));
  // Notice and alert share one line, and the notice wins. lines_above_ladder counts one line for
  // either or both.
  if (!view.notice.empty()) {
    lines.push_back(Line(" " + view.notice, view.notice_failed ? theme.error : theme.status));
  } else if (!view.alert_banner.empty()) {
    lines.push_back(Line{Span(" ALERT ", term::reversed(theme.alert)),
                         Span(" " + view.alert_banner, theme.alert)});
  }
  if (!view.depth_status.empty())
    lines.emplace_back(fmt::format(" ⚠ Depth: {}", view.depth_status), theme.warning);
  if (view.company) lines.push_back(company_line(*view.company, theme));
  if (view.bid_count > 0 || view.ask_count > 0) lines.push_back(metrics_line(view.snapshot, theme));
  if (view.volume > 0.0 || view.vwap > 0.0) {
    lines.push_back(Line{Span(" Vol: ", label), Span(volume_text(view.volume), theme.volume),
                         Span("  VWAP: ", label), Span(price_text(view.vwap), theme.volume)});
  }
  if (view.show_luld) lines.push_back(luld_line(view, theme));
  lines.emplace_back("");
  if (view.cumulative) {
    lines.push_back(Line{Span("      Cum  Bar          Price", label), Span(" │ ", theme.border),
                         Span("Price          Bar  Cum", label)});
  } else {
    lines.push_back(Line{Span("     Size  Bar          Price", label), Span(" │ ", theme.border),
                         Span("Price          Bar  Size", label)});
  }
  // One space and 29 dashes put the cross in the 31st column, directly under the bar of " │ ",
  // which follows 29 columns and a space.
  std::string separator = " ";
  for (int i = 0; i < 29; ++i) separator += "─";
  separator += "┼";
  for (int i = 0; i < 30; ++i) separator += "─";
  lines.emplace_back(std::move(separator), theme.border);
  // Must be taken right after the separator is added, when the header is second from the end. With
  // only a title and metrics above, the five lines so far give index 3.
  const std::size_t header_line = lines.size() - 2;
  std::vector<std::size_t> level_lines;
  add_ladder(lines, view, max_lines, level_lines, theme);
  lines.emplace_back("");
  if (view.cursor) {
    lines.push_back(cursor_readout(view, *view.cursor, theme));
  } else {
    lines.emplace_back(view.key_hints, label);
  }
  term::Paragraph{std::move(lines)}.render(inner, buffer);
  // Runs after the paragraph because it writes into the same rows. It finds them by line index, so
  // each Line has to take exactly one screen row.
  if (view.volume_at_price) render_traded(buffer, inner, view, header_line, level_lines, theme);
}

}  // namespace ladderscope::tui
