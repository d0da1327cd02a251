// What the UI and a replay share: the speed and pause the keys set, and what the book's title
// shows of the replay. Present in the session's state only while replaying; plain atomics, so
// the replay reads them on its worker and the keys set them on the UI's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ladderscope::replay {

inline constexpr double max_speed = std::numeric_limits<double>::infinity();
inline constexpr double slowest_speed = 0.25;
inline constexpr double fastest_factor = 64.0;

struct ReplayControl {
  std::atomic<double> speed = 1.0;  // a factor, or max_speed
  std::atomic<bool> paused = false;
  std::atomic<bool> ended = false;
  // Wall-clock time, as recorded, of the newest record played; 0 before the first.
  std::atomic<std::int64_t> played_unix_ns = 0;
  // Set by a replay whose segment is over when a later segment of the same symbol follows
  // (the recording went on in a fresh session there: a settings reload, a switch back); the
  // UI then leaves its session for a fresh one, which plays `next_segment` (the segment's
  // place in the file; -1 for the symbol's first).
  std::atomic<bool> goes_on = false;
  std::atomic<std::int64_t> next_segment = -1;
  // The symbols the file has segments for; fixed before the UI starts.
  std::vector<std::string> symbols;

  // A word for the title until the next key ("No recording of XYZ").
  void set_notice(std::string text);
  std::string notice() const;

 private:
  mutable std::mutex notice_mutex_;
  std::string notice_;
};

// The --speed text: "max", or a factor from 0.25 to 64.
std::optional<double> parse_speed(std::string_view text);
// > doubles up to 64x, then max; < halves down to 0.25x, max coming back to 64x.
double faster(double speed);
double slower(double speed);
std::string speed_text(double speed);  // "0.25x", "4x", "max"

}  // namespace ladderscope::replay
