// When the faults that play a broker's trading day fall due, counted in market steps so that a
// seed gives the same stream whatever the scheduler does, and the texts TWS sends with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"

namespace ladderscope::tws_sim {

// TWS's text for an error or notice code; empty for a code we have no text for.
std::string tws_text(int code);

// The number of market steps that last `seconds` at `steps_per_second`; 0 stays 0 (off), any
// other time is at least one step.
std::uint64_t steps_for(double seconds, int steps_per_second);

// A session-level notice (id -1) due at some step of a connection.
struct SessionNotice {
  enum class Kind {
    link_lost,
    link_restored,
    farm_broken,
    farm_ok,
    session_error,
    session_error_cleared,
  };
  Kind kind;
  int code = 0;
};

// The session-level faults of one connection, from its handshake on: each plays once.
class SessionTimeline {
 public:
  SessionTimeline(const Options& options, int steps_per_second);

  // The notices due at `step` (steps since the handshake, each step asked once, in order).
  std::vector<SessionNotice> at(std::uint64_t step);
  // Market data is held: the link to IB is lost or the data farm is broken.
  bool feed_paused() const { return link_down_ || farm_down_; }
  // The restore that ends a link loss says the data was lost (1101), not kept (1102).
  bool link_data_lost() const { return link_data_lost_; }

 private:
  struct Window {
    std::uint64_t start = 0;  // 0: never
    std::uint64_t length = 0;
  };
  Window link_;
  Window farm_;
  Window session_error_;
  int session_error_code_ = 0;
  int session_error_clear_code_ = 0;
  bool link_data_lost_ = true;
  bool link_down_ = false;
  bool farm_down_ = false;
  bool session_error_open_ = false;
};

// The depth faults of one depth request: a reset once, and a halt when it is the first depth
// request of its connection.
struct DepthFaultSchedule {
  std::uint64_t started = 0;   // the step the request came in
  std::uint64_t reset_at = 0;  // 0: no reset (still to come or done)
  std::uint64_t halt_at = 0;   // 0: no halt

  // Due when the step has come; taking it clears it, so each plays once.
  static bool take(std::uint64_t& due_at, std::uint64_t step) {
    if (due_at == 0 || step < due_at) return false;
    due_at = 0;
    return true;
  }
};

}  // namespace ladderscope::tws_sim
