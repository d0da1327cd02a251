#include "tui/change_stamp.hpp"

namespace ladderscope::tui {

ChangeStamp stamp_of(const TuiState& state, const term::Rect& size) {
  return ChangeStamp{
      .versions = {state.book->mutex.version(), state.trades->mutex.version(),
                   state.volume->mutex.version(), state.vwap->mutex.version(),
                   state.company->mutex.version(), state.limit_up->mutex.version(),
                   state.limit_down->mutex.version(), state.price_history->mutex.version(),
                   state.depth_status->mutex.version()},
      .depth = load_relaxed(state.depth),
      .connected = load_relaxed(state.connected),
      .luld_active = load_relaxed(state.luld_active),
      .show_luld = load_relaxed(state.show_luld),
      .show_chart = load_relaxed(state.show_chart),
      .size = size,
  };
}

bool RedrawCheck::needs_frame(const TuiState& state, const Mode& mode, const term::Rect& size) {
  ChangeStamp stamp = stamp_of(state, size);
  if (last_ && last_->stamp == stamp && last_->mode == mode) return false;
  last_ = Painted{stamp, mode};
  return true;
}

}  // namespace ladderscope::tui
