/*
 * Translates between JSON control texts and the simulator's own types: parse_client_text sorts a
 * client's text into a request kind, and the other functions build server replies as compact JSON.
 */
#include "control_text.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace ladderscope::sim {

using Json = nlohmann::ordered_json;

ClientRequest parse_client_text(std::string_view text) {
  ClientRequest request;
  // With exceptions off, bad input yields a discarded value instead of a throw. Valid JSON that is
  // no object, such as an array, is also reported as not_json.
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    request.kind = ClientRequest::Kind::not_json;
    return request;
  }
  const auto action = json.find("action");
  // The kind is still its default, unknown.
  if (action == json.end() || !action->is_string()) return request;
  request.action = action->get<std::string>();
  const auto symbol = json.find("symbol");
  if (symbol != json.end() && symbol->is_string()) {
    request.symbol = symbol->get<std::string>();
    std::transform(request.symbol.begin(), request.symbol.end(), request.symbol.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  // A subscription without a usable symbol stays unknown, but its action is already stored for the
  // error reply.
  const bool has_symbol = !request.symbol.empty();
  if (request.action == "subscribe" && has_symbol) {
    request.kind = ClientRequest::Kind::subscribe;
  } else if (request.action == "subscribe_luld" && has_symbol) {
    request.kind = ClientRequest::Kind::subscribe_luld;
  } else if (request.action == "pong") {
    request.kind = ClientRequest::Kind::pong;
  }
  return request;
}

std::string ping_text() {
  return Json{{"type", "Ping"}}.dump();
}

std::string status_text(std::string_view status, std::string_view message) {
  return Json{{"type", "Status"}, {"status", status}, {"message", message}}.dump();
}

std::string band_text(double limit_up, double limit_down) {
  return Json{{"type", "Luld"}, {"data", {{"limit_up", limit_up}, {"limit_down", limit_down}}}}
      .dump();
}

}  // namespace ladderscope::sim
