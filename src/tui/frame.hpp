#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "alerts/alert_engine.hpp"

#include "market/book.hpp"
#include "market/metrics.hpp"
#include "term/buffer.hpp"
#include "term/key.hpp"
#include "tui/book_layout.hpp"
#include "tui/key_bindings.hpp"
#include "tui/tui.hpp"
#include "tui/view.hpp"

namespace ladderscope::tui {

// The loop-local state behind every frame: the metrics windows, the book's update count at
// their last update, the snapshot it gave (shown until the book changes again), and the view
// that each frame copies the shared state into, kept so that its buffers are reused.
class FrameBuilder {
 public:
  // Copies what the frame shows, then draws the screen and the overlay of `mode` into
  // `buffer` with every lock released.
  void draw(const TuiState& state, const Mode& mode, term::Buffer& buffer);

  // Copies the market under its one lock, so that the view is one consistent moment, with
  // the UI's own switches beside it. Ages are taken at `now`.
  const FrameView& copy(const TuiState& state);
  const FrameView& copy(const TuiState& state, std::chrono::steady_clock::time_point now);

  // Shows `firing` in the alert banner for alert_banner_time from `now`.
  void show_alert(const AlertFiring& firing, std::chrono::steady_clock::time_point now);
  // Shows `text` in the banner's place for notice_time from `now`, as a failure or not.
  void show_notice(std::string text, bool failed, std::chrono::steady_clock::time_point now);
  // The number of the firing or notice the banner shows at `now`, 0 when none.
  std::uint64_t banner_number(std::chrono::steady_clock::time_point now) const;

  // How colours reach the terminal: the heatmap speaks in shades when they cannot.
  void set_color_depth(term::ColorDepth depth) { view_.heat.depth = depth; }
  // At most this many heatmap columns are copied: no panel is wider than the screen.
  void set_heat_width(std::size_t columns) { heat_width_ = columns; }
  // The heatmap panel's rows, by which the middle third is measured.
  void set_heat_rows(int rows) { heat_rows_ = rows; }

  // Moves the level cursor over the levels of the last frame copied.
  void move_cursor(CursorMove move);
  // A mouse event over the last frame drawn: the wheel over the book moves the level cursor
  // down or up, a click on a level row puts it on that level, anything else does nothing.
  void mouse(const term::KeyEvent& event);
  const std::optional<LevelCursor>& cursor() const { return cursor_; }

  std::uint64_t last_seen_count() const { return last_seen_count_; }
  const MetricsSnapshot& snapshot() const { return snapshot_; }
  // The metrics windows the frames feed (tests count the updates through it).
  MetricsTracker& metrics() { return metrics_; }

 private:
  MetricsTracker metrics_;
  std::uint64_t last_seen_count_ = 0;
  MetricsSnapshot snapshot_{};  // neutral until the first depth update
  FrameView view_;
  std::optional<LevelCursor> cursor_{};
  BookLayout book_layout_{};  // of the last frame drawn
  std::size_t heat_width_ = 256;
  int heat_rows_ = 20;
  std::optional<KeyBindings> hinted_keys_{};  // the bindings key_hints_ was built from
  std::string key_hints_;
  struct Banner {
    std::string text;
    std::uint64_t number;
    std::chrono::steady_clock::time_point until;
    bool notice = false;  // the program's own word, not an alert
    bool failed = false;
  };
  std::optional<Banner> banner_{};
  // Notices count from far above any firing's number, so that the change check tells each
  // banner from the one before.
  std::uint64_t notices_ = std::uint64_t{1} << 62;
};

inline constexpr std::chrono::seconds alert_banner_time{10};
inline constexpr std::chrono::seconds notice_time{5};

}  // namespace ladderscope::tui
