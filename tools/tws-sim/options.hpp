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
};

// The parsed command line, or the exit status to end with after the parser has spoken.
std::variant<Options, int> parse_options(int argc, char** argv);

}  // namespace ladderscope::tws_sim
