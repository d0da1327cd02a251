// Bytes from TWS: the frame cutter, the version reply and the message decoders at the server
// versions that change layouts, then the routing of each decoded message to the request it is
// addressed to and what that kind of request makes of it. The first byte picks the version.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "tws/fields.hpp"
#include "tws/messages.hpp"
#include "tws/routes.hpp"

namespace {

using namespace ladderscope::tws;
using detail::RouteEvent;

// One event loop and one open request of each kind (ids 1, 2 and 3) for the whole run; a
// logger without sinks still formats what no request takes.
struct Harness {
  boost::asio::io_context context;
  detail::Routes routes{boost::asio::make_strand(context.get_executor()), [] {
                          auto log = std::make_shared<spdlog::logger>("tws_fuzz");
                          log->set_level(spdlog::level::trace);
                          return log;
                        }()};
  ladderscope::async::Receiver<RouteEvent> depth = open();
  ladderscope::async::Receiver<RouteEvent> tick_by_tick = open();
  ladderscope::async::Receiver<RouteEvent> market_data = open();

  ladderscope::async::Receiver<RouteEvent> open() { return std::move(routes.open()->second); }

  template <class Item>
  static void drain(ladderscope::async::Receiver<RouteEvent>& receiver) {
    std::deque<RouteEvent> taken;
    receiver.try_receive_all(taken);
    for (auto& event : taken) (void)detail::to_item(std::move(event), static_cast<Item*>(nullptr));
  }

  void deliver(Incoming message) {
    bool done = false;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          co_await routes.deliver(std::move(message));
          done = true;
        },
        boost::asio::detached);
    while (!done) {
      context.poll();
      drain<DepthItem>(depth);
      drain<TickByTickItem>(tick_by_tick);
      drain<MarketDataItem>(market_data);
    }
    context.restart();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  constexpr int versions[] = {157, 176, 200};
  const int server_version = versions[data[0] % 3];
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  bool first = true;
  while (!stream.empty()) {
    FrameCutter cutter;
    stream.remove_prefix(cutter.feed(stream));
    if (!cutter.whole()) break;  // refused, or cut short
    const std::string payload = cutter.take_payload();
    if (first) (void)decode_version_reply(payload);
    first = false;
    auto message = decode_message(payload, server_version);
    if (message) harness.deliver(std::move(*message));
  }
  // Every kind of request also takes the loss of the connection.
  (void)detail::to_item(RouteEvent(detail::ConnectionLost{"fuzz"}),
                        static_cast<DepthItem*>(nullptr));
  return 0;
}
