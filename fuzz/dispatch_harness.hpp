// One event loop, one dispatcher and one set of channels kept for a whole fuzzing run, as for
// a session: the dispatcher remembers filled positions across messages.
#pragma once

#include <deque>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "feed/channels.hpp"
#include "relay/dispatcher.hpp"

namespace ladderscope::fuzz {

struct DispatchHarness {
  boost::asio::io_context context;
  std::pair<FeedSenders, FeedChannels> channels = make_feed_channels(context.get_executor());
  L2Dispatcher dispatcher{channels.first};

  // Runs one coroutine to its end. A snapshot may hold more rows than a channel: the loop makes
  // room by draining every channel until the coroutine is through.
  template <class MakeCoroutine>
  void run(MakeCoroutine make_coroutine) {
    bool done = false;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          co_await make_coroutine();
          done = true;
        },
        boost::asio::detached);
    while (!done) {
      context.poll();
      drain_all();
    }
    context.restart();
  }

 private:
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
};

}  // namespace ladderscope::fuzz
