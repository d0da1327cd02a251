// Relay payloads: the envelope decoder, then the dispatcher that turns a decoded message into
// records on a feed session's channels.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "feed/channels.hpp"
#include "relay/dispatcher.hpp"
#include "relay/l2_types.hpp"

namespace {

using namespace ladderscope;

// One event loop and one set of channels for the whole run: the dispatcher remembers filled
// positions across messages, as it does across a session.
struct Harness {
  boost::asio::io_context context;
  std::pair<FeedSenders, FeedChannels> channels = make_feed_channels(context.get_executor());
  L2Dispatcher dispatcher{channels.first};

  template <class T>
  static void drain(async::Receiver<T>& receiver) {
    std::deque<T> taken;
    receiver.try_receive_all(taken);
  }
  void drain_all() {
    auto& feed = channels.second;
    drain(feed.depth);
    drain(feed.trades);
    drain(feed.rt_volume);
    drain(feed.company);
    drain(feed.depth_status);
    drain(feed.band);
  }

  void dispatch(L2Message message) {
    bool done = false;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          // Held the way a busy reader holds records, then flushed, then the rest at once.
          if (dispatcher.stage(message)) {
            (void)co_await dispatcher.flush();
          } else {
            (void)co_await dispatcher.dispatch_l2_message(std::move(message));
          }
          done = true;
        },
        boost::asio::detached);
    // A snapshot may hold more rows than a channel: make room until the dispatch is through.
    while (!done) {
      context.poll();
      drain_all();
    }
    context.restart();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto envelope = decode_envelope(payload);
  if (envelope) harness.dispatch(std::move(envelope->message));
  return 0;
}
