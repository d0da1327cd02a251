/*
 * Sorts arriving JSON texts into a small set of outcomes and builds the ones that go out. Both
 * readers parse without exceptions, so malformed input comes back as a plain value, and nothing is
 * kept between calls.
 */
#include "relay/texts.hpp"

#include <nlohmann/json.hpp>

namespace ladderscope::relay_texts {

namespace {

using nlohmann::json;

double limit(const json& data, const char* name) {
  const auto value = data.find(name);
  return value != data.end() && value->is_number() ? value->get<double>() : 0.0;
}

}  // namespace

ControlText classify_control_text(std::string_view text) {
  const auto message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return ControlText::NotJson;
  // An array or a bare number has no members to search, so it takes the end iterator and falls
  // through to Other.
  const auto type = message.is_object() ? message.find("type") : message.end();
  if (type != message.end() && type->is_string() && *type == "Ping") return ControlText::Ping;
  if (type != message.end() && type->is_string() && *type == "Status") return ControlText::Status;
  return ControlText::Other;
}

BandText read_band_text(std::string_view text) {
  const auto message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A discarded parse is not an object either, so broken JSON ends in the empty result below.
  const auto type = message.is_object() ? message.find("type") : message.end();
  if (type == message.end() || !type->is_string()) return {};
  if (*type == "Luld") {
    const auto data = message.find("data");
    if (data == message.end() || !data->is_object()) return {};
    return LuldUpdate{limit(*data, "limit_up"), limit(*data, "limit_down")};
  }
  if (*type == "Ping") return BandPing{};
  return {};
}

std::string request_text(std::initializer_list<Member> members) {
  nlohmann::ordered_json text = nlohmann::ordered_json::object();
  // A repeated key overwrites the earlier value but keeps its place.
  for (const Member& member : members) text[member.key] = std::string(member.value);
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ladderscope::relay_texts
