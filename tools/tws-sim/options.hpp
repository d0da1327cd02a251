#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ladderscope::tws_sim {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port, printed on the first stdout line
  int server_version = 200;
  std::uint64_t seed = 1;
  int updates_per_second = 20;
  std::string reserved_client_ids;  // comma-separated ids that answer 326, as if taken
  std::uint64_t market_steps = 0;   // > 0: each connection's market holds still after this many
  std::string book_dump;            // non-empty: the books go here as JSON on SIGUSR1
  // Faults.
  int close_during_handshake = 0;  // the first N connections are closed after startApi
  double drop_after_seconds = 0;   // > 0: established connections are dropped after this
  int refuse_depth = 0;            // != 0: every depth request is answered with this error code
  int half_frame_after = -1;       // >= 0: after N messages, half of one frame, then silence
  bool hang_handshake = false;     // accept connections and never answer them
  // A broker's trading day; times in seconds, 0 is off.
  double depth_reset_after_seconds = 0;  // each depth request: 317, then its book again
  double depth_halt_after_seconds = 0;   // first depth request of a connection: 316, no more rows
  double link_loss_after_seconds = 0;    // once per connection: 1100, no data, then 1101/1102
  double link_loss_for_seconds = 2;
  std::string link_loss_data = "lost";   // "lost" (1101) or "kept" (1102)
  double farm_broken_after_seconds = 0;  // once per connection: 2103, no data, then 2104
  double farm_broken_for_seconds = 3;
  double restart_after_seconds = 0;  // once: every connection closed, none accepted for a while
  double restart_down_seconds = 3;
  int refuse_trades = 0;       // != 0: every tick-by-tick request is answered with this code
  int refuse_market_data = 0;  // != 0: every market data request is answered with this code
  double session_error_after_seconds = 0;  // once per connection: error -1 with the code below
  int session_error_code = 0;
  double session_error_clear_after_seconds = 0;  // then, this long after, the clearing code
  int session_error_clear_code = 0;
};

// The parsed command line, or the exit status to end with after the parser has spoken.
std::variant<Options, int> parse_options(int argc, char** argv);

}  // namespace ladderscope::tws_sim
