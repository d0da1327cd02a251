// The life of a relay connection task, shared by the L2 clients and the band feed: check,
// connect, subscribe, read until the connection ends, wait the reconnect delay, again, until
// shutdown. Each client brings its own steps and words; the loop and the waits are here, and
// every wait in them gives way to the shutdown signal.
#pragma once

#include <chrono>
#include <functional>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/watch.hpp"

namespace ladderscope::relay {

// How long a connection may take from the first packet to a usable link (TCP, TLS, the
// WebSocket upgrade; or the QUIC handshake).
inline constexpr std::chrono::seconds connect_limit{10};
// How long the relay may take to answer a request the client waits on.
inline constexpr std::chrono::seconds answer_limit{10};

// What a connection's end asks of the loop.
enum class AfterConnection {
  stop,       // the task ends
  reconnect,  // the reconnect line, then the delay
  back_off,   // the delay alone
  again,      // the next round at once
};

struct ConnectionSteps {
  // Before every round; true ends the task (the step says why, if it says anything).
  std::function<bool()> stop_before_connect;
  // One connection, from connecting to its end.
  std::function<boost::asio::awaitable<AfterConnection>()> connection;
  // Logs that a new connection follows the delay.
  std::function<void()> announce_reconnect;
  std::chrono::milliseconds reconnect_delay;
};

// Runs rounds until a step says stop or the shutdown watch changes during a delay.
boost::asio::awaitable<void> run_connection_loop(const ConnectionSteps& steps,
                                                 async::WatchReceiver<bool>& shutdown);

// Waits `delay`; true when the shutdown watch changed first, whatever to.
boost::asio::awaitable<bool> changed_during(std::chrono::milliseconds delay,
                                            async::WatchReceiver<bool>& shutdown);

// Completes once the shutdown flag is true. A watch whose sender went while the flag was
// still false has nothing more to say: this then never completes, which keeps whatever it is
// raced with from spinning.
boost::asio::awaitable<void> shutdown_requested(async::WatchReceiver<bool>& shutdown);

// What ended a raced step other than the step itself.
enum class Interrupted {
  shutdown,  // the watch changed (whatever to)
  deadline,
};

// Runs `step` until it completes, the shutdown watch changes or `limit` passes; the losers
// are cancelled.
template <class T>
boost::asio::awaitable<std::variant<T, Interrupted>> race_step(boost::asio::awaitable<T> step,
                                                               async::WatchReceiver<bool>& shutdown,
                                                               std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto watch = shutdown.changed();
  auto expiry = timer.async_wait(boost::asio::use_awaitable);
  auto first = co_await (std::move(step) || std::move(watch) || std::move(expiry));
  if (first.index() == 1) co_return Interrupted::shutdown;
  if (first.index() == 2) co_return Interrupted::deadline;
  co_return std::move(std::get<0>(first));
}

}  // namespace ladderscope::relay
