#include "tui/frame.hpp"

#include <mutex>
#include <string>

#include "term/layout.hpp"

namespace ladderscope::tui {

void render(term::Buffer& buffer, const FrameView& view) {
  using term::Constraint;
  const auto columns =
      term::split_columns(buffer.area(), {Constraint::percentage(65), Constraint::percentage(35)});
  render_book(buffer, columns[0], view.book);
  if (view.show_chart) {
    const auto right =
        term::split_rows(columns[1], {Constraint::percentage(50), Constraint::percentage(50)});
    render_chart(buffer, right[0], view.price_history);
    render_trades(buffer, right[1], view.trades);
  } else {
    render_trades(buffer, columns[1], view.trades);
  }
}

void render_overlay(term::Buffer& buffer, const Mode& mode) {
  if (std::holds_alternative<Help>(mode)) {
    render_help(buffer);
  } else if (const auto* form = std::get_if<Settings>(&mode)) {
    render_settings(buffer, *form);
  } else if (const auto* prompt = std::get_if<SymbolInput>(&mode)) {
    render_symbol_input(buffer, prompt->text);
  }
}

namespace {

// Reading is not a change: the frame's locks are released as unchanged, so that its own reads
// do not count as something new to paint.
template <class T>
T copy_locked(const SharedGuarded<T>& shared) {
  ReadLock lock(shared->mutex);
  return shared->value;
}

}  // namespace

void FrameProcedure::draw(const TuiState& state, const Mode& mode, term::Buffer& buffer) {
  const FrameView& view = copy(state);
  render(buffer, view);
  render_overlay(buffer, mode);
}

const FrameView& FrameProcedure::copy(const TuiState& state) {
  BookView& shown = view_.book;
  ReadLock book_lock(state.book->mutex);
  const L2Book& book = state.book->value;
  const std::size_t depth = load_relaxed(state.depth);
  shown.connected = load_relaxed(state.connected);

  ReadLock trades_lock(state.trades->mutex);
  shown.volume = copy_locked(state.volume);
  shown.vwap = copy_locked(state.vwap);

  ReadLock company_lock(state.company->mutex);
  shown.limit_up = copy_locked(state.limit_up);
  shown.limit_down = copy_locked(state.limit_down);
  shown.luld_active = load_relaxed(state.luld_active);
  shown.show_luld = load_relaxed(state.show_luld);

  copy_book(book, depth, shown);
  // Metrics follow book states, not frames: an idle book must not fill the windows.
  if (book.update_count() != last_seen_count_) {
    last_seen_count_ = book.update_count();
    std::lock_guard metrics_lock(state.metrics->mutex);
    snapshot_ = state.metrics->value.update(shown.bids, shown.asks, book.best_bid());
  }
  shown.snapshot = snapshot_;

  view_.show_chart = load_relaxed(state.show_chart);
  ReadLock history_lock(state.price_history->mutex);
  {
    ReadLock status_lock(state.depth_status->mutex);
    shown.depth_status = state.depth_status->value;
  }

  // Assigning into last frame's containers keeps their memory.
  shown.company = state.company->value;
  const auto& trades = state.trades->value;
  view_.trades.assign(trades.begin(), trades.end());
  const auto& prices = state.price_history->value;
  view_.price_history.assign(prices.begin(), prices.end());
  return view_;
}

}  // namespace ladderscope::tui
