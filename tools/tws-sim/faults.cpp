/*
 * Turns the fault options into a schedule of session notices and supplies the message text for a
 * code. The constructor converts seconds to step counts with steps_for, and at() compares them
 * with the current step and returns the notices now due. at() changes the timeline as it goes,
 * clearing a window's start once it is finished, so it must be called with steps that do not go
 * backwards.
 */
#include "faults.hpp"

#include <cmath>
#include <map>

namespace ladderscope::tws_sim {

std::string tws_text(int code) {
  // As TWS words them (from IB's tables and captured logs); clients match on the code.
  static const std::map<int, std::string> texts = {
      {100, "Max rate of messages per second has been exceeded."},
      {200, "No security definition has been found for the request"},
      {309, "Max number (3) of market depth requests has been reached"},
      {316, "Market depth data has been HALTED. Please re-subscribe."},
      {317,
       "Market depth data has been RESET. Please empty deep book contents before applying any "
       "new entries."},
      {354, "Requested market data is not subscribed."},
      {1100, "Connectivity between IB and Trader Workstation has been lost."},
      {1101, "Connectivity between IB and Trader Workstation has been restored - data lost."},
      {1102, "Connectivity between IB and Trader Workstation has been restored - data maintained."},
      {1300,
       "TWS socket port has been reset and this connection is being dropped. Please reconnect on "
       "port 7497"},
      {2103, "Market data farm connection is broken:usfarm"},
      {2104, "Market data farm connection is OK:usfarm"},
      {2105, "HMDS data farm connection is broken:ushmds"},
      {2106, "HMDS data farm connection is OK:ushmds"},
      {2110,
       "Connectivity between Trader Workstation and server is broken. It will be restored "
       "automatically."},
      {2157, "Sec-def data farm connection is broken:secdefnj"},
      {2158, "Sec-def data farm connection is OK:secdefnj"},
      {10089,
       "Requested market data requires additional subscription for API. See link in 'Market Data "
       "Connections' dialog for more details."},
      {10092, "Deep market data is not supported for this combination of security type/exchange"},
      {10168, "Requested market data is not subscribed. Delayed market data is not enabled."},
      {10189, "Failed to request tick-by-tick data. No market data permissions."},
      {10190, "Max number of tick-by-tick requests has been reached."},
      {10197, "No market data during competing live session"},
  };
  // An unlisted code gives an empty string rather than an error, so a new code needs an entry
  // above to carry a message.
  const auto it = texts.find(code);
  return it == texts.end() ? std::string() : it->second;
}

// Zero is kept for "off": zero, negative and NaN seconds give 0, while a positive time gives at
// least 1. At 4 steps per second, 2.5 seconds become 10 steps, and 0.01 seconds round to 0 and are
// raised to 1.
std::uint64_t steps_for(double seconds, int steps_per_second) {
  if (!(seconds > 0)) return 0;
  const double steps = std::round(seconds * steps_per_second);
  return steps < 1 ? 1 : static_cast<std::uint64_t>(steps);
}

// Each window is a start step and a length counted from that start, so the clearing time of the
// session error runs from the error, not from the beginning of the session. Any link_loss_data
// other than "kept" counts as data lost.
SessionTimeline::SessionTimeline(const Options& options, int steps_per_second)
    : link_{steps_for(options.link_loss_after_seconds, steps_per_second),
            steps_for(options.link_loss_for_seconds, steps_per_second)},
      farm_{steps_for(options.farm_broken_after_seconds, steps_per_second),
            steps_for(options.farm_broken_for_seconds, steps_per_second)},
      session_error_{steps_for(options.session_error_after_seconds, steps_per_second),
                     steps_for(options.session_error_clear_after_seconds, steps_per_second)},
      session_error_code_(options.session_error_code),
      session_error_clear_code_(options.session_error_clear_code),
      link_data_lost_(options.link_loss_data != "kept") {
  // Without a code there is nothing to raise, and a start of 0 turns the window off.
  if (session_error_code_ == 0) session_error_.start = 0;
  // A clearing code needs a time, and a time a clearing code.
  if (session_error_clear_code_ == 0) session_error_.length = 0;
}

std::vector<SessionNotice> SessionTimeline::at(std::uint64_t step) {
  using Kind = SessionNotice::Kind;
  std::vector<SessionNotice> out;
  // Each window opens at its start and closes `length` steps later; both ends play once.
  const auto play = [&](Window& window, bool& down, Kind opened, int open_code, Kind closed,
                        int close_code) {
    if (window.start == 0) return;
    // Comparing with >= means a skipped step loses nothing. With start 40 and length 8 the window
    // opens at 40 and closes at 48, and a first call at step 50 returns both notices in that
    // order.
    if (!down && step >= window.start) {
      down = true;
      out.push_back({opened, open_code});
    }
    if (down && step >= window.start + window.length) {
      down = false;
      // Clearing start keeps the window from opening again on the next call, since step stays past
      // the old start.
      window.start = 0;
      out.push_back({closed, close_code});
    }
  };
  // Notices due on the same step come out in a fixed order: link, farm, then session error.
  play(link_, link_down_, Kind::link_lost, 1100, Kind::link_restored,
       link_data_lost_ ? 1101 : 1102);
  play(farm_, farm_down_, Kind::farm_broken, 2103, Kind::farm_ok, 2104);
  if (session_error_.start != 0 && step >= session_error_.start) {
    // The flag stops the error from being repeated on each step while it waits to be cleared.
    if (!session_error_open_) {
      session_error_open_ = true;
      out.push_back({Kind::session_error, session_error_code_});
    }
    // A length of 0 means the error is raised once and never cleared, so the window ends here
    // without a second notice.
    if (session_error_.length == 0) {
      session_error_.start = 0;
    } else if (step >= session_error_.start + session_error_.length) {
      session_error_.start = 0;
      out.push_back({Kind::session_error_cleared, session_error_clear_code_});
    }
  }
  return out;
}

}  // namespace ladderscope::tws_sim
