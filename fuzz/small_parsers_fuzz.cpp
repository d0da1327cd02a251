// The small parsers of outside text: relay URLs (WebSocket, and QUIC without the lookup), the RT
// Volume text, api_key masking and the command line (its arguments separated by NUL bytes).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "broker/ibkr.hpp"
#include "config.hpp"
#include "log/logging.hpp"
#include "relay/api_key.hpp"
#include "relay/quic_client.hpp"
#include "ws/websocket.hpp"

namespace {

void command_line(std::string_view text) {
  std::vector<std::string> words{"ladderscope-tui"};
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char*> argv;
  for (const auto& word : words) argv.push_back(word.c_str());
  std::ostringstream out;
  std::ostringstream err;
  (void)ladderscope::parse_args(static_cast<int>(argv.size()), argv.data(), out, err);
}

}  // namespace

// The first byte picks the parser, so that the slow one (the command line builds a whole
// option parser per call) does not hold back the others.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0:
      (void)ladderscope::ws::parse_ws_url(text);
      break;
    case 1:
      (void)ladderscope::ibkr::parse_rtvolume_vwap(text);
      break;
    case 2:
      (void)ladderscope::log::mask_api_key(text);
      (void)ladderscope::log::mask_api_key(
          ladderscope::with_api_key("wss://h/l2?a=1", std::string(text)));
      break;
    case 4:
      // The pure step only: the fuzzer must never look a name up.
      (void)ladderscope::quic_client::split_quic_url(text);
      break;
    default:
      command_line(text);
  }
  return 0;
}
