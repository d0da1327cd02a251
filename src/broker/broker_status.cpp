/*
 * Folds TWS messages, data arrivals and connection events into flags and stored refusals, and
 * renders them as one line of text. on_message() sorts by the request a message came on: the three
 * data streams may keep a refusal, while session messages raise or lower the link, farm and port
 * flags. on_data() and on_resubscribing() retire what new data or a new request makes stale, and
 * the connection handlers reset the whole object. text() reads this state without changing it.
 */
#include "broker/broker_status.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "escape.hpp"

namespace ladderscope::ibkr {
namespace {

// TWS's texts are outside text, and one of them can be long: the line keeps this much of it.
constexpr std::size_t max_text_bytes = 160;

bool one_of(int code, std::initializer_list<int> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// TWS's text, escaped, cut at a character boundary, with a closing full stop.
std::string sentence(std::string_view text) {
  std::string out = escape_controls(text);
  if (out.size() > max_text_bytes) {
    // out[cut] is the first byte to drop; while it is a UTF-8 continuation byte, the cut moves
    // back towards the lead byte. A three-byte character at bytes 159 to 161 moves the cut to 159
    // and is dropped whole.
    std::size_t cut = max_text_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (!out.empty() && out.back() != '.') out += '.';
  return out;
}

// The leading space is needed because the advice is appended straight to sentence(); 10092 takes
// the default.
std::string depth_advice(int code) {
  switch (code) {
    case 309:
      return " Close another depth window: TWS serves only a few at once.";
    case 200:
      return " Check the symbol.";
    case 354:
      return " Check the account's market data subscriptions.";
    default:
      return " Check the account's market depth permissions.";
  }
}

}  // namespace

void BrokerStatus::on_message(Stream stream, int code, std::string_view text,
                              Clock::time_point now) {
  // Noted before the switch because the data streams return early: 10197 counts on whichever
  // request it arrives.
  if (code == 10197) competing_session_ = true;
  switch (stream) {
    case Stream::Depth:
      // Once a row has arrived these codes are no longer stored as a refusal, until depth_seen_ is
      // reset.
      if (!depth_seen_ && one_of(code, {10092, 309, 354, 200})) {
        depth_refusal_ = {code, sentence(text) + depth_advice(code)};
      }
      return;
    case Stream::Prints:
      if (one_of(code, {10189, 10190, 10089, 10168, 10186, 354})) {
        prints_refusal_ = {code, sentence(text)};
      }
      return;
    case Stream::MarketData:
      if (one_of(code, {10089, 10168, 10186, 354, 101})) {
        market_data_refusal_ = {code, sentence(text)};
      }
      return;
    case Stream::Session:
      break;
  }
  switch (code) {
    case 1100:
      link_lost_ = true;
      break;
    case 1101:
    case 1102:
      link_lost_ = false;
      server_broken_ = false;
      break;
    case 2110:
      // 2110 has no closing code of its own: 1101, 1102 or 2104 lowers this flag.
      server_broken_ = true;
      break;
    case 2103:
      market_farm_broken_ = true;
      break;
    case 2104:
      market_farm_broken_ = false;
      server_broken_ = false;
      break;
    case 2105:
      history_farm_broken_ = true;
      break;
    case 2106:
      history_farm_broken_ = false;
      break;
    case 2157:
      definition_farm_broken_ = true;
      break;
    case 2158:
      definition_farm_broken_ = false;
      break;
    case 100:
      // Kept as a time because no later message ends it; a further 100 restarts the period.
      paced_at_ = now;
      break;
    case 1300:
      port_changed_ = true;
      break;
    default:
      break;
  }
}

void BrokerStatus::on_data(Stream stream) {
  competing_session_ = false;
  // Prints and market data also end the competing session, but the re-subscription notice waits
  // for a depth row.
  if (stream != Stream::Depth) return;
  depth_seen_ = true;
  resubscribing_after_ = 0;
}

void BrokerStatus::on_resubscribing(int code) {
  depth_seen_ = false;
  depth_refusal_ = {};
  // After 316 the prints and market data refusals stay.
  if (code == 1101) {
    prints_refusal_ = {};
    market_data_refusal_ = {};
  }
  resubscribing_after_ = code;
}

void BrokerStatus::on_connection_lost() {
  // Carried across the reset, so a wait reported before this call is still shown; on_connected()
  // drops it.
  std::optional<std::string> reconnect = std::move(reconnect_);
  *this = BrokerStatus();
  reconnect_ = std::move(reconnect);
}

void BrokerStatus::on_reconnect_wait(std::optional<int> seconds, int attempt) {
  reconnect_ = seconds ? fmt::format("TWS connection lost, reconnecting in {}s (attempt {})",
                                     *seconds, attempt)
                       : fmt::format("TWS connection lost, reconnecting (attempt {})", attempt);
}

void BrokerStatus::on_connected() {
  *this = BrokerStatus();
}

std::string BrokerStatus::text(Clock::time_point now) const {
  std::vector<std::string> parts;
  auto refusal = [&](const char* what, const Condition& condition) {
    if (condition.holds()) {
      parts.push_back(fmt::format("TWS refused {} ({}): {}", what, condition.code, condition.text));
    }
  };
  refusal("depth", depth_refusal_);
  refusal("prints", prints_refusal_);
  refusal("market data", market_data_refusal_);
  if (resubscribing_after_ != 0)
    parts.push_back(fmt::format("Re-subscribing after {}", resubscribing_after_));
  if (link_lost_) parts.emplace_back("TWS lost its link to IB (1100)");
  if (server_broken_) parts.emplace_back("TWS link to its server broken (2110)");
  if (market_farm_broken_) parts.emplace_back("Market data farm broken (2103)");
  if (history_farm_broken_) parts.emplace_back("Historical data farm broken (2105)");
  if (definition_farm_broken_) parts.emplace_back("Security definition farm broken (2157)");
  if (competing_session_) parts.emplace_back("No market data during a competing session (10197)");
  // The warning lapses with time alone, so the line can change between two calls without a new
  // message. At exactly ten seconds it is gone.
  if (paced_at_ && now - *paced_at_ < pacing_shown_for) {
    parts.emplace_back("TWS pacing: too many messages (100)");
  }
  if (port_changed_) parts.emplace_back("TWS port changed, connection being dropped (1300)");
  if (reconnect_) parts.push_back(*reconnect_);
  std::string line;
  for (const std::string& part : parts) {
    if (!line.empty()) line += "; ";
    line += part;
  }
  return line;
}

}  // namespace ladderscope::ibkr
