// Bytes from a QUIC relay: the answer line on the control stream, then relay streams, each a
// length-prefixed message taken in pieces as they arrive, and datagrams, every payload going
// into the dispatcher as the client hands it over. The first byte picks how the input is read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "dispatch_harness.hpp"
#include "relay/quic_framing.hpp"

namespace {

using namespace ladderscope;
using namespace ladderscope::quic_client;

// Payloads into the dispatcher in the order they came, then what it holds back flushed, as
// before every wait. One coroutine for them all: a channel that fills waits for the drain.
void deliver(fuzz::DispatchHarness& harness,
             const std::vector<std::pair<std::string, const char*>>& payloads) {
  static std::uint64_t last_seq = 0;
  static spdlog::logger log = [] {
    spdlog::logger logger{"quic_stream_fuzz"};
    logger.set_level(spdlog::level::trace);
    return logger;
  }();
  harness.run([&]() -> boost::asio::awaitable<void> {
    for (const auto& [payload, failure_text] : payloads) {
      if (auto rest = deliver_payload(payload, harness.dispatcher, last_seq, log, failure_text)) {
        (void)co_await std::move(*rest);
      }
    }
    (void)co_await harness.dispatcher.flush();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::DispatchHarness harness;
  if (size < 2) return 0;
  const unsigned plan = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  if (plan & 1) {
    // The control stream: its answer line, byte by byte.
    AnswerLine line;
    std::size_t used = 0;
    while (used < input.size()) {
      const auto answer = line.add(input[used++]);
      if (answer) break;
    }
    input.remove_prefix(used);
  }
  // Then streams and datagrams: a byte saying which, and for a datagram its length.
  const std::size_t piece = 1 + ((plan >> 1) & 7);
  std::vector<std::pair<std::string, const char*>> payloads;
  while (input.size() >= 2) {
    const auto kind = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    if (kind & 1) {
      const std::size_t length = std::min<std::size_t>(kind >> 1, input.size());
      payloads.emplace_back(input.substr(0, length), "Failed to decode QUIC datagram: {}");
      input.remove_prefix(length);
      continue;
    }
    StreamMessageReader reader;
    auto state = StreamMessageReader::State::more;
    while (state == StreamMessageReader::State::more && !input.empty()) {
      const std::size_t count = std::min({reader.wanted(), piece, input.size()});
      state = reader.add(input.substr(0, count));
      input.remove_prefix(count);
    }
    if (state == StreamMessageReader::State::whole) {
      payloads.emplace_back(reader.take_message(), "Failed to decode QUIC stream payload: {}");
    }
  }
  deliver(harness, payloads);
  return 0;
}
