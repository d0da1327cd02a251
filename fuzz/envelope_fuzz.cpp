// Relay payloads: the envelope decoder, then the dispatcher that turns a decoded message into
// records on a feed session's channels.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "dispatch_harness.hpp"
#include "relay/envelope_decoder.hpp"

namespace {

using namespace ladderscope;

void dispatch(fuzz::DispatchHarness& harness, L2Message message) {
  harness.run([&]() -> boost::asio::awaitable<void> {
    // Held the way a reader holds records, then flushed before its next wait.
    auto& dispatcher = harness.dispatcher;
    if (auto rest = dispatcher.start_delivery(message)) (void)co_await std::move(*rest);
    (void)co_await dispatcher.flush();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::DispatchHarness harness;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto envelope = decode_envelope(payload);
  if (envelope) dispatch(harness, std::move(envelope->message));
  return 0;
}
