#pragma once

#include <string>
#include <string_view>

namespace ladderscope::sim {

// What a client asked for in one JSON text.
struct ClientRequest {
  enum class Kind { subscribe, subscribe_luld, pong, unknown, not_json };
  Kind kind = Kind::unknown;
  std::string symbol;  // upper-cased; set for the two subscriptions
  std::string action;  // as sent, for error replies
};

ClientRequest parse_client_text(std::string_view text);

// Server texts, compact JSON.
std::string ping_text();  // {"type":"Ping"}
std::string status_text(std::string_view status,
                        std::string_view message);          // {"type":"Status",...}
std::string band_text(double limit_up, double limit_down);  // {"type":"Luld","data":{...}}

}  // namespace ladderscope::sim
