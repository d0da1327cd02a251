#include "tui/change_stamp.hpp"

#include <atomic>

#include "tui/replay_view.hpp"

namespace ladderscope::tui {
namespace {

bool flag(const SharedAtomic<bool>& item) {
  return item && load_relaxed(item);
}

template <class T>
T value_or_zero(const SharedAtomic<T>& item) {
  return item ? load_relaxed(item) : T{};
}

// The age a stale title shows; 0 while the newest depth record is fresh or none came.
std::int64_t shown_stale_age(const TuiState& state, std::chrono::steady_clock::time_point now) {
  // Read without the market's lock, as the fold writes it: a look never waits for a writer
  // or for a frame that holds the lock.
  const std::int64_t last =
      std::atomic_ref(state.market->value.last_depth_at).load(std::memory_order_relaxed);
  if (last == 0 || (state.replay && replay_standing(*state.replay))) return 0;
  const auto since = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last));
  const std::int64_t age = whole_seconds_between(since, now);
  return staleness(age) == Staleness::Fresh ? 0 : age;
}

}  // namespace

ChangeStamp stamp_of(const TuiState& state, const term::Rect& size,
                     const std::optional<LevelCursor>& cursor,
                     std::chrono::steady_clock::time_point now) {
  const bool changes = flag(state.toggles.changes);
  // Size changes fade by the clock: while they show, every look may paint.
  constexpr auto fade_check = std::chrono::milliseconds(100);
  return ChangeStamp{
      .market_version = state.market->mutex.version(),
      .depth = load_relaxed(state.depth),
      .connected = load_relaxed(state.connected),
      .band_link = flag(state.band_link),
      .show_luld = load_relaxed(state.show_luld),
      .show_chart = load_relaxed(state.show_chart),
      .toggles = {flag(state.toggles.cumulative), flag(state.toggles.walls), changes,
                  flag(state.toggles.aggressor)},
      .tape_filter = value_or_zero(state.toggles.tape_filter),
      .shown = {flag(state.toggles.heatmap), flag(state.toggles.volume_at_price)},
      .heat_interval_ms = value_or_zero(state.toggles.heat_interval_ms),
      .heat_grouping = value_or_zero(state.toggles.heat_grouping),
      .cursor = cursor,
      .stale_seconds = shown_stale_age(state, now),
      .fade_tick = changes ? now.time_since_epoch() / fade_check : 0,
      .size = size,
      .replay = state.replay ? replay_title(*state.replay) : std::string(),
  };
}

bool RedrawCheck::needs_frame(const TuiState& state, const Mode& mode, const term::Rect& size,
                              const std::optional<LevelCursor>& cursor, std::uint64_t banner) {
  ChangeStamp stamp = stamp_of(state, size, cursor);
  if (last_ && last_->stamp == stamp && last_->mode == mode && last_->banner == banner)
    return false;
  last_ = Painted{stamp, mode, banner};
  return true;
}

}  // namespace ladderscope::tui
