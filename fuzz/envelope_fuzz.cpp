// Relay payloads: the envelope decoder, then the dispatcher that turns a decoded message into
// records on a feed session's channels.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "dispatch_harness.hpp"
#include "relay/l2_types.hpp"

namespace {

using namespace ladderscope;

void dispatch(fuzz::DispatchHarness& harness, L2Message message) {
  harness.run([&]() -> boost::asio::awaitable<void> {
    // Held the way a busy reader holds records, then flushed, then the rest at once.
    auto& dispatcher = harness.dispatcher;
    if (dispatcher.stage(message)) {
      (void)co_await dispatcher.flush();
    } else {
      (void)co_await dispatcher.dispatch_l2_message(std::move(message));
    }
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
