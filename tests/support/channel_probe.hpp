#pragma once

// Blocking reads of a channel from a test's thread, with a time limit.
#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "async/channel.hpp"

namespace ladderscope::testing {

// The next item (inner value) or the end of the stream (inner nullopt); nothing at all when
// the time runs out first.
template <class T>
std::optional<std::optional<T>> next_item(
    boost::asio::any_io_executor executor, async::Receiver<T>& receiver,
    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  auto result = asio::co_spawn(
      asio::make_strand(executor),
      [&receiver, timeout]() -> asio::awaitable<std::optional<std::optional<T>>> {
        asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
        auto first = co_await (receiver.receive() || timer.async_wait(asio::use_awaitable));
        if (first.index() == 1) co_return std::nullopt;
        co_return std::get<0>(std::move(first));
      },
      asio::use_future);
  return result.get();
}

}  // namespace ladderscope::testing
