#pragma once

// Runs one coroutine to its end from a test's thread.
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace ladderscope::testing {

template <class Make>
auto run_async(boost::asio::any_io_executor executor, Make make) {
  namespace asio = boost::asio;
  using Value = typename decltype(make())::value_type;
  // std::optional because use_future wants a default-constructible value.
  auto future = asio::co_spawn(
      executor,
      [make = std::move(make)]() mutable -> asio::awaitable<std::optional<Value>> {
        auto value = co_await make();
        co_return std::optional<Value>(std::move(value));
      },
      asio::use_future);
  return std::move(*future.get());
}

}  // namespace ladderscope::testing
