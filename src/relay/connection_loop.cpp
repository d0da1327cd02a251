/*
 * Repeats connection rounds and supplies waits that a shutdown can cut short. The outcome of each
 * connection decides whether the next round comes at once, after a delay or not at all.
 */
#include "relay/connection_loop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace ladderscope::relay {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> run_connection_loop(const ConnectionSteps& steps,
                                          async::WatchReceiver<bool>& shutdown) {
  for (;;) {
    if (steps.stop_before_connect()) co_return;
    const AfterConnection after = co_await steps.connection();
    switch (after) {
      case AfterConnection::stop:
        co_return;
      case AfterConnection::again:
        // Skips the delay, though stop_before_connect is still asked first.
        continue;
      case AfterConnection::reconnect:
        steps.announce_reconnect();
        break;
      case AfterConnection::back_off:
        break;
    }
    const bool stop = co_await changed_during(steps.reconnect_delay, shutdown);
    if (stop) co_return;
  }
}

asio::awaitable<bool> changed_during(std::chrono::milliseconds delay,
                                     async::WatchReceiver<bool>& shutdown) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto expiry = timer.async_wait(asio::use_awaitable);
  auto watch = shutdown.changed();
  auto first = co_await (std::move(expiry) || std::move(watch));
  // Index 0 is the timer, 1 the watch; the operator cancels the loser.
  co_return first.index() == 1;
}

asio::awaitable<void> shutdown_requested(async::WatchReceiver<bool>& shutdown) {
  // (The awaits stay out of loop conditions: g++ 12 miscompiles co_await there.)
  for (;;) {
    // Catches a flag raised before this call, without waiting for a change.
    if (shutdown.peek()) {
      (void)shutdown.get();
      co_return;
    }
    const bool open = co_await shutdown.changed();
    if (open) continue;
    // The sender is gone, so its last value is checked once more before settling into a wait that
    // only cancellation ends.
    if (shutdown.get()) co_return;
    asio::steady_timer never(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    (void)co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return;  // only a cancellation gets here
  }
}

}  // namespace ladderscope::relay
