/*
 * Turns the shared market and UI state into one painted screen and keeps what must outlive a
 * frame: the level cursor, the banner, the metrics and the reused view. A draw first measures the
 * heatmap's place, because that size decides how much history gets copied. It then copies the
 * state under the market's read lock and paints from the copy after the lock is gone. The layout
 * of the book just painted is remembered, so that later mouse events can be matched to its rows.
 */
#include "tui/frame.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>

#include <fmt/format.h>

#include "term/layout.hpp"
#include "tui/heatmap_panel.hpp"
#include "tui/key_help.hpp"
#include "tui/replay_view.hpp"

namespace ladderscope::tui {

namespace {

// Both sizing and painting take their rectangles from this split, so the measured places and the
// painted ones cannot drift apart.
std::vector<term::Rect> screen_columns(const term::Rect& screen) {
  using term::Constraint;
  return term::split_columns(screen, {Constraint::percentage(65), Constraint::percentage(35)});
}

std::vector<term::Rect> right_halves(const term::Rect& right) {
  using term::Constraint;
  return term::split_rows(right, {Constraint::percentage(50), Constraint::percentage(50)});
}

}  // namespace

// Upper half of the right column, the same rectangle render gives the heatmap.
term::Rect heatmap_area(const term::Rect& screen) {
  return right_halves(screen_columns(screen)[1])[0];
}

void render(term::Buffer& buffer, const FrameView& view, const Theme& theme) {
  const auto columns = screen_columns(buffer.area());
  render_book(buffer, columns[0], view.book, theme);
  // The heatmap and the chart share the upper right half, and the heatmap wins when both are on.
  // With neither, the trades get the whole right column.
  if (view.heat.on) {
    const auto right = right_halves(columns[1]);
    render_heatmap(buffer, right[0], view.heat, theme);
    render_trades(buffer, right[1], view.trades, view.tape, theme);
  } else if (view.show_chart) {
    const auto right = right_halves(columns[1]);
    render_chart(buffer, right[0], view.price_history, theme);
    render_trades(buffer, right[1], view.trades, view.tape, theme);
  } else {
    render_trades(buffer, columns[1], view.trades, view.tape, theme);
  }
}

void render_overlay(term::Buffer& buffer, const Mode& mode, const KeyBindings& keys) {
  render_overlay(buffer, mode, dark_theme(), keys);
}

// A mode that holds none of these four draws nothing and leaves the frame beneath as it is.
void render_overlay(term::Buffer& buffer, const Mode& mode, const Theme& theme,
                    const KeyBindings& keys) {
  if (std::holds_alternative<Help>(mode)) {
    render_help(buffer, theme, keys);
  } else if (const auto* form = std::get_if<Settings>(&mode)) {
    render_settings(buffer, *form, theme);
  } else if (const auto* prompt = std::get_if<SymbolInput>(&mode)) {
    render_symbol_input(buffer, prompt->text, theme);
  } else if (const auto* alert = std::get_if<AlertInput>(&mode)) {
    render_alert_input(buffer, *alert, theme);
  }
}

void FrameBuilder::draw(const TuiState& state, const Mode& mode, term::Buffer& buffer) {
  const term::Rect heat = heatmap_area(buffer.area());
  // The width is signed: a negative one cast to size_t would become huge, so it is raised to 0
  // first.
  set_heat_width(static_cast<std::size_t>(std::max(heat.width, 0)));
  // Two rows go to the panel's border, so a height of 20 leaves 18. At least 1 is kept for very
  // small screens.
  set_heat_rows(std::max(heat.height - 2, 1));
  const FrameView& view = copy(state);
  // Needs the book just copied, so it follows copy.
  book_layout_ = book_layout(screen_columns(buffer.area())[0], view.book);
  render(buffer, view, state.theme);
  render_overlay(buffer, mode, state.theme, state.keys);
}

void FrameBuilder::show_alert(const AlertFiring& firing,
                              std::chrono::steady_clock::time_point now) {
  banner_ = Banner{fmt::format("{} {} at {}", firing.symbol, firing.rule, firing.value),
                   firing.number, now + alert_banner_time};
}

void FrameBuilder::show_notice(std::string text, bool failed,
                               std::chrono::steady_clock::time_point now) {
  // The number goes up even when the text repeats, so the same notice shown twice still counts as
  // a new banner.
  banner_ = Banner{std::move(text), ++notices_, now + notice_time, true, failed};
}

std::uint64_t FrameBuilder::banner_number(std::chrono::steady_clock::time_point now) const {
  // An expired banner is not erased, just no longer reported; at `until` itself it is already
  // over. A non-zero result also tells copy that banner_ holds a value.
  return banner_ && now < banner_->until ? banner_->number : 0;
}

void FrameBuilder::move_cursor(CursorMove move) {
  // The limits are the level counts of the last copy. The next copy clamps again, since the book
  // may shrink in between.
  cursor_ = moved(cursor_, move, view_.book.bids.size(), view_.book.asks.size());
}

void FrameBuilder::mouse(const term::KeyEvent& event) {
  const term::Rect& panel = book_layout_.panel;
  // right() and bottom() lie one past the panel, hence the strict comparisons.
  const bool over_book = event.column >= panel.x && event.column < panel.right() &&
                         event.row >= panel.y && event.row < panel.bottom();
  switch (event.key) {
    case term::Key::WheelUp:
      if (over_book) move_cursor(CursorMove::Up);
      return;
    case term::Key::WheelDown:
      if (over_book) move_cursor(CursorMove::Down);
      return;
    case term::Key::Click:
      // A click that hits no level leaves the cursor where it was.
      if (const auto level = level_at(book_layout_, event.column, event.row)) cursor_ = level;
      return;
    default:
      return;
  }
}

namespace {

// Age of the newest depth record when it makes a connected book stale; 0 otherwise.
std::int64_t stale_seconds(const TuiState& state, const BookView& shown, std::int64_t last,
                           std::chrono::steady_clock::time_point now) {
  if (!shown.connected || (shown.bid_count == 0 && shown.ask_count == 0)) return 0;
  if (state.replay && replay_standing(*state.replay)) return 0;
  // 0 means no depth record has come yet; without this test the age would run from the clock's
  // epoch.
  if (last == 0) return 0;
  const auto since = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last));
  const std::int64_t age = whole_seconds_between(since, now);
  return staleness(age) == Staleness::Fresh ? 0 : age;
}

// The newest columns (the open one last) and the prints they cover.
void copy_heat(const session::MarketState& market, std::size_t width, HeatView& heat) {
  const DepthHistory& history = market.history;
  heat.grid = history.grid();
  heat.step_width = history.step_width();
  heat.prints.clear();
  const auto& kept = history.columns();
  // One place is kept for the open column. With a width of 80 and 200 closed columns, closed is 79
  // and from is 121, so the newest 79 are copied.
  const std::size_t closed = width > 0 ? width - 1 : 0;
  const std::size_t from = kept.size() > closed ? kept.size() - closed : 0;
  // Assigned over last frame's columns, each keeps its levels' memory.
  heat.columns.assign(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end());
  if (history.has_open_column()) heat.columns.push_back(history.open_column(market.book));
  // With no column there is no start time to read from front(), and the prints stay empty.
  if (heat.columns.empty()) return;
  // Start of the oldest copied column in nanoseconds: index 50 at 100 ms gives 5,000,000,000.
  const std::int64_t since =
      heat.columns.front().index *
      std::chrono::duration_cast<std::chrono::nanoseconds>(heat.grid.interval).count();
  // Oldest first in time: only the newest end is walked.
  const auto& prints = history.prints();
  auto first = prints.end();
  while (first != prints.begin() && std::prev(first)->at >= since) --first;
  heat.prints.assign(first, prints.end());
}

// The middle step of the panel: kept while the mid stays in the middle third of the rows'
// steps, moved onto the mid when it leaves.
std::int64_t followed(std::int64_t centre, const HeatView& heat, int rows) {
  // Goes from the newest column back, so the latest one with a price on either side decides.
  for (auto column = heat.columns.rbegin(); column != heat.columns.rend(); ++column) {
    const std::int64_t bid = column->best_bid;
    const std::int64_t ask = column->best_ask;
    if (bid == 0 && ask == 0) continue;
    // With one side missing, the other stands for the mid. std::midpoint cannot overflow as a
    // plain sum could.
    const std::int64_t mid =
        bid != 0 && ask != 0 ? std::midpoint(bid, ask) : (bid != 0 ? bid : ask);
    // Divides by the step width, so callers must have checked that it is above 0. A mid of
    // 1,000,100 at width 100 is step 10,001. The clamp keeps the subtraction below within range.
    const std::int64_t step = std::clamp(mid / heat.step_width, -max_centre_step, max_centre_step);
    // 18 rows show 36 steps and give a third of 6: around centre 1000, step 1006 keeps the centre
    // and 1007 moves it.
    const std::int64_t third = std::max<std::int64_t>(rows / 3, 1);  // of 2 * rows steps
    return std::abs(step - centre) > third ? step : centre;
  }
  return centre;
}

// Writes one change per level in the levels' order, so that index i in both vectors means the same
// price.
void copy_changes(const SizeChangeTracker& tracker, Side side,
                  const std::vector<AggregatedLevel>& levels, std::vector<std::int64_t>& changes,
                  std::chrono::steady_clock::time_point now) {
  changes.clear();
  for (const auto& level : levels) changes.push_back(tracker.change_at(side, level.price, now));
}

}  // namespace

const FrameView& FrameBuilder::copy(const TuiState& state) {
  return copy(state, std::chrono::steady_clock::now());
}

// Fills the kept view in place and returns a reference to it, so the result holds until the next
// copy overwrites it. The order matters: levels come first, then the values worked out per level,
// then the cursor clamped to them.
const FrameView& FrameBuilder::copy(const TuiState& state,
                                    std::chrono::steady_clock::time_point now) {
  BookView& shown = view_.book;
  const std::size_t depth = load_relaxed(state.depth);
  shown.connected = load_relaxed(state.connected);
  shown.show_luld = load_relaxed(state.show_luld);
  view_.show_chart = load_relaxed(state.show_chart);

  // One lock for the whole market: the view is one moment of it.
  ReadLock lock(state.market->mutex);
  const session::MarketState& market = state.market->value;
  const L2Book& book = market.book;
  shown.volume = market.volume;
  shown.vwap = market.vwap;
  shown.limit_up = market.limit_up;
  shown.limit_down = market.limit_down;
  shown.luld_active = market.luld_active || (state.band_link && load_relaxed(state.band_link));

  copy_book(book, depth, shown);
  // Metrics follow book states, not frames: an idle book must not fill the windows.
  if (book.update_count() != last_seen_count_) {
    // Several book updates between two frames make one metrics update, taken from the latest
    // state.
    last_seen_count_ = book.update_count();
    snapshot_ = metrics_.update(shown.bids, shown.asks, book.best_bid());
  }
  shown.snapshot = snapshot_;

  shown.depth_status = market.depth_status;
  shown.stale_seconds = stale_seconds(state, shown, market.last_depth_at, now);
  shown.replay_title = state.replay ? replay_title(*state.replay) : std::string();
  // A switch's pointer may be null, which reads as off; the same holds for the other toggles
  // below.
  shown.cumulative = state.toggles.cumulative && load_relaxed(state.toggles.cumulative);
  shown.walls = state.toggles.walls && load_relaxed(state.toggles.walls);
  shown.wall_factor = state.wall_factor;
  shown.changes = state.toggles.changes && load_relaxed(state.toggles.changes);
  if (shown.changes) {
    copy_changes(market.size_changes, Side::Bid, shown.bids, shown.bid_changes, now);
    copy_changes(market.size_changes, Side::Ask, shown.asks, shown.ask_changes, now);
  } else {
    // Emptied so that changes from an earlier frame do not linger beside new levels.
    shown.bid_changes.clear();
    shown.ask_changes.clear();
  }
  shown.volume_at_price =
      state.toggles.volume_at_price && load_relaxed(state.toggles.volume_at_price);
  shown.bid_traded.clear();
  shown.ask_traded.clear();
  if (shown.volume_at_price) {
    for (const auto& level : shown.bids) shown.bid_traded.push_back(market.traded.at(level.price));
    for (const auto& level : shown.asks) shown.ask_traded.push_back(market.traded.at(level.price));
  }
  shown.control_key = market.traded.control_key();
  view_.tape.filter = state.toggles.tape_filter ? load_relaxed(state.toggles.tape_filter) : 0;
  view_.tape.aggressor = state.toggles.aggressor && load_relaxed(state.toggles.aggressor);
  view_.tape.delta = market.tape_delta;
  // Levels may have gone since the cursor was placed, so it is clamped before the view gets it.
  cursor_ = clamped(cursor_, shown.bids.size(), shown.asks.size());
  shown.cursor = cursor_;
  const bool banner = banner_number(now) != 0;
  // An alert and a notice share one banner, so at most one of the two texts is filled.
  shown.alert_banner = banner && !banner_->notice ? banner_->text : std::string();
  shown.notice = banner && banner_->notice ? banner_->text : std::string();
  shown.notice_failed = banner && banner_->failed;
  // The bindings stay the same through a run: their hint line is built when they change, not
  // every frame (and not under the market's lock).
  if (hinted_keys_ != state.keys) {
    key_hints_ = key_hints(state.keys);
    hinted_keys_ = state.keys;
  }
  shown.key_hints = key_hints_;

  // Assigning into last frame's containers keeps their memory.
  shown.company = market.company;
  view_.trades.assign(market.trades.begin(), market.trades.end());
  view_.price_history.assign(market.price_history.begin(), market.price_history.end());
  HeatView& heat = view_.heat;
  heat.on = state.toggles.heatmap && load_relaxed(state.toggles.heatmap);
  if (heat.on) {
    // Remembered before copy_heat overwrites it, to notice a change of grouping.
    const std::int64_t width = heat.step_width;
    copy_heat(market, heat_width_, heat);
    // The centre is counted in steps, so it means another price at another width: step 10,000 is
    // 1,000,000 at width 100 but 5,000,000 at width 500. 0 marks it as not yet known.
    if (heat.step_width != width) heat.centre_step = 0;
    if (heat.step_width > 0) {
      // Zero rows make the allowed distance 1, so practically the first mid found becomes the
      // centre. If no column has a price, it stays 0 and the next frame tries again.
      if (heat.centre_step == 0) heat.centre_step = followed(0, heat, 0);
      heat.centre_step = followed(heat.centre_step, heat, heat_rows_);
    }
  } else {
    // The centre and step width are kept, so the panel starts from its old place when switched on
    // again.
    heat.columns.clear();
    heat.prints.clear();
  }
  return view_;
}

}  // namespace ladderscope::tui
