// What one frame shows, copied out of the shared state so that painting holds no lock.
// Plain values only: nothing here refers back to the book or the shared lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/records.hpp"
#include "market/book.hpp"
#include "market/book_reading.hpp"
#include "market/depth_history.hpp"
#include "market/metrics.hpp"
#include "term/color_depth.hpp"

namespace ladderscope::tui {

// The level the cursor is on: its side and its place among that side's levels shown.
struct LevelCursor {
  Side side = Side::Bid;
  std::size_t index = 0;
  bool operator==(const LevelCursor&) const = default;
};

enum class CursorMove : std::uint8_t { Down, Up, ToBids, ToAsks, Away };

// The cursor after `move` over `bid_levels` and `ask_levels` levels: a first move puts it on
// the best level (the bids', unless it goes to the asks), Down and Up stop at the ends, a side
// change keeps the level number where that side has it, Away removes the cursor.
std::optional<LevelCursor> moved(std::optional<LevelCursor> cursor, CursorMove move,
                                 std::size_t bid_levels, std::size_t ask_levels);
// The same cursor on the last level of its side when its level is gone.
std::optional<LevelCursor> clamped(std::optional<LevelCursor> cursor, std::size_t bid_levels,
                                   std::size_t ask_levels);

// The hint line under the ladder with the default keys.
inline constexpr std::string_view default_key_hints =
    " +/- depth │ / symbol │ l luld │ c chart │ o settings │ ? help │ q quit";

// What the book panel shows.
struct BookView {
  std::string symbol{};
  std::size_t depth = 0;
  bool connected = false;
  // Of the whole book, not of the levels below: the panel tells an empty book from a
  // book that has rows.
  std::size_t bid_count = 0;
  std::size_t ask_count = 0;
  std::optional<double> spread{};
  std::uint64_t update_count = 0;
  std::vector<AggregatedLevel> bids{};  // aggregated, cut to depth
  std::vector<AggregatedLevel> asks{};
  double volume = 0.0;
  double vwap = 0.0;
  double limit_up = 0.0;
  double limit_down = 0.0;
  MetricsSnapshot snapshot{};
  std::optional<CompanyInfo> company{};
  bool luld_active = false;
  bool show_luld = false;
  std::string depth_status{};  // empty when there is nothing to report
  std::string replay_title{};  // what the panel's title gains while replaying

  // Whole seconds since the newest depth record, when the connected book is that old (at
  // least stale_after_seconds); 0 otherwise.
  std::int64_t stale_seconds = 0;
  bool cumulative = false;
  bool walls = false;
  double wall_factor = default_wall_factor;
  bool changes = false;
  // When `changes` is on: the change beside each level shown, 0 for none.
  std::vector<std::int64_t> bid_changes{};
  std::vector<std::int64_t> ask_changes{};
  std::optional<LevelCursor> cursor{};
  // The session's traded volume at each level shown, when on; the point of control's price
  // key (0 before any print).
  bool volume_at_price = false;
  std::vector<std::int64_t> bid_traded{};
  std::vector<std::int64_t> ask_traded{};
  std::int64_t control_key = 0;
  std::string notice{};  // the program's own word in the banner's place, e.g. views written
  bool notice_failed = false;
  std::string alert_banner{};  // the latest alert while its banner lasts, e.g. "MCSW price>=412.5
                               // at 412.52"
  std::string key_hints{default_key_hints};  // the line under the ladder, for the keys bound
};

// How the time and sales panel reads the tape.
struct TapeView {
  std::int64_t filter = 0;  // smallest print listed; 0 lists all
  bool aggressor = false;   // colour by aggressor and show the delta
  std::int64_t delta = 0;   // buy volume minus sell volume this session
};

// What the heatmap shows: the newest columns of the session's history and their prints.
struct HeatView {
  bool on = false;
  term::ColorDepth depth = term::ColorDepth::Basic16;
  HeatGrid grid{};
  std::int64_t step_width = 0;        // price keys per step; 0 while nothing is sampled
  std::vector<HeatColumn> columns{};  // oldest first, the open one last
  std::vector<HeatPrint> prints{};    // oldest first, none older than the first column
  std::int64_t centre_step = 0;       // the step at the middle of the panel
};

// Everything one frame draws beneath the overlays.
struct FrameView {
  BookView book;
  std::vector<TradeUpdate> trades{};  // oldest first
  TapeView tape{};
  std::vector<double> price_history{};  // oldest first
  bool show_chart = false;
  HeatView heat{};
};

// The book's own figures that the panel shows, with the aggregated levels cut to `depth`.
void copy_book(const L2Book& book, std::size_t depth, BookView& view);

}  // namespace ladderscope::tui
