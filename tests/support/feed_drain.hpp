#pragma once

// Draining a relay feed's channels as a session's forwarders would: a full channel holds the
// client back, so a test that reads only the depth must still empty the others.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "async/channel.hpp"
#include "market/book.hpp"
#include "relay/ws_client.hpp"

namespace ladderscope::testing {

template <class T>
void drain(boost::asio::any_io_executor executor, async::Receiver<T> receiver) {
  boost::asio::co_spawn(
      executor,
      [](async::Receiver<T> rx) -> boost::asio::awaitable<void> {
        for (;;) {
          auto item = co_await rx.receive();
          if (!item) co_return;
        }
      }(std::move(receiver)),
      boost::asio::detached);
}

// Every channel but the depth one, which the caller reads itself.
inline void drain_all_but_depth(const boost::asio::any_io_executor& executor, FeedChannels& feed) {
  drain(executor, std::move(feed.trades));
  drain(executor, std::move(feed.rt_volume));
  drain(executor, std::move(feed.company));
  drain(executor, std::move(feed.depth_status));
  drain(executor, std::move(feed.band));
}

}  // namespace ladderscope::testing
