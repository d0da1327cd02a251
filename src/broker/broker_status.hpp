// What TWS has said about a direct session, as the one line the screen shows for it: refusals
// of the session's requests, TWS's own link and data farms, re-subscriptions and the wait
// before a reconnect. Pure: the broker tasks tell it what happened, the publisher reads text().
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope::ibkr {

// The request a message was addressed to; Session is id -1.
enum class Stream { Depth, Prints, MarketData, Session };

class BrokerStatus {
 public:
  using Clock = std::chrono::steady_clock;

  // A message TWS sent (an error or a notice), at `now`.
  void on_message(Stream stream, int code, std::string_view text, Clock::time_point now);
  // Data arrived on the depth, prints or market data request.
  void on_data(Stream stream);
  // Depth is requested again after `code` (316 or 1101); its refusal, if any, is forgotten.
  void on_resubscribing(int code);
  // The connection to TWS ended: nothing it said holds any more.
  void on_connection_lost();
  // Waiting `seconds` before reconnect attempt `attempt`; a nullopt wait is an attempt under way.
  void on_reconnect_wait(std::optional<int> seconds, int attempt);
  // A new connection is up.
  void on_connected();

  // Whether data arriving could change the line: no depth row yet since depth was requested,
  // or a competing session that data ends.
  bool waits_for_data() const { return !depth_seen_ || competing_session_; }

  // The line to show, empty when there is nothing to report.
  std::string text(Clock::time_point now) const;

 private:
  struct Condition {
    int code = 0;
    std::string text;
    bool holds() const { return code != 0; }
  };

  bool depth_seen_ = false;  // a row has arrived since depth was last requested
  Condition depth_refusal_;
  Condition prints_refusal_;
  Condition market_data_refusal_;
  bool link_lost_ = false;                     // 1100 until 1101 or 1102
  bool server_broken_ = false;                 // 2110
  bool market_farm_broken_ = false;            // 2103 until 2104
  bool history_farm_broken_ = false;           // 2105 until 2106
  bool definition_farm_broken_ = false;        // 2157 until 2158
  bool competing_session_ = false;             // 10197 until data flows again
  std::optional<Clock::time_point> paced_at_;  // the last 100
  bool port_changed_ = false;                  // 1300: the connection is being dropped
  int resubscribing_after_ = 0;                // 316 or 1101 until the first row of the new request
  std::optional<std::string> reconnect_;
};

// How long a pacing warning stays on the line after TWS's last one.
inline constexpr std::chrono::seconds pacing_shown_for{10};

}  // namespace ladderscope::ibkr
