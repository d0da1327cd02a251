// What a frame depends on, in a form cheap to compare: the market's version, the flags
// and reading toggles, the level cursor, the terminal's size and the UI's mode, and the two
// things the clock changes on screen: the age of stale data, and size changes, which fade.
// When none of these moved, a new frame would be the same as the last one painted.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "term/rect.hpp"
#include "tui/state.hpp"
#include "tui/tui.hpp"
#include "tui/view.hpp"

namespace ladderscope::tui {

struct ChangeStamp {
  // Of the market state: it moves with every batch the fold applies.
  std::uint64_t market_version = 0;
  std::size_t depth = 0;
  bool connected = false;
  bool band_link = false;
  bool show_luld = false;
  bool show_chart = false;
  std::array<bool, 4> toggles{};  // cumulative, walls, changes, aggressor
  std::int64_t tape_filter = 0;
  std::array<bool, 2> shown{};  // heatmap, volume at price
  std::int64_t heat_interval_ms = 0;
  int heat_grouping = 0;
  std::optional<LevelCursor> cursor{};
  std::int64_t stale_seconds = 0;  // the age shown, 0 while fresh
  std::int64_t fade_tick = 0;      // while size changes show: the tick they may fade at
  term::Rect size{};
  std::string replay{};  // the replay's title, empty when not replaying

  bool operator==(const ChangeStamp&) const = default;
};

// Read without a lock but for the newest depth record's arrival: the version and each flag
// are atomics of their own.
ChangeStamp stamp_of(const TuiState& state, const term::Rect& size,
                     const std::optional<LevelCursor>& cursor = std::nullopt,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Remembers what the last painted frame depended on.
class RedrawCheck {
 public:
  // True when a frame drawn now could differ from the last one painted; the caller then
  // paints, and this frame becomes the one compared against. Read before the frame copies
  // the state: a change that lands during the copy then shows again at the next check.
  // `banner` names the alert banner shown (its firing's number), 0 for none.
  bool needs_frame(const TuiState& state, const Mode& mode, const term::Rect& size,
                   const std::optional<LevelCursor>& cursor = std::nullopt,
                   std::uint64_t banner = 0);
  // The next check paints whatever the state (e.g. the last draw failed).
  void forget() { last_.reset(); }

 private:
  struct Painted {
    ChangeStamp stamp;
    Mode mode;
    std::uint64_t banner;
  };
  std::optional<Painted> last_;
};

}  // namespace ladderscope::tui
