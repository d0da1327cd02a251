#include "relay/read_stopper.hpp"

#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope::relay {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Shared by the stopper and its watcher: the watcher's operations refer to the signal until
// they complete, which may be after the stopper has gone.
struct ReadStopper::State {
  Stop stop;
  Condition condition;
  Why why = Why::none;
  bool released = false;  // the read loop is over: nothing more to stop
  asio::cancellation_signal cancel;
};

namespace {

// True once the shutdown flag is set; false when the watch closes (nothing more to say) or the
// watcher is cancelled.
asio::awaitable<bool> shut_down(async::WatchReceiver<bool>& shutdown) {
  // (The awaits stay out of loop conditions: g++ 12 miscompiles co_await there.)
  for (;;) {
    const bool changed = co_await shutdown.changed();
    if (!changed) co_return false;
    if (shutdown.get()) co_return true;
  }
}

asio::awaitable<ReadStopper::Why> next_reason(async::WatchReceiver<bool>& shutdown,
                                              const ReadStopper::Condition& condition) {
  using Why = ReadStopper::Why;
  if (!condition.holds) {
    const bool down = co_await shut_down(shutdown);
    co_return down ? Why::shutdown : Why::none;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool watch_open = true;
  for (;;) {
    if (condition.holds()) co_return Why::condition;
    timer.expires_after(condition.look_every);
    if (!watch_open) {
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }
    auto down = shut_down(shutdown);
    auto look = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(down) || std::move(look));
    if (first.index() == 0) {
      if (std::get<0>(first)) co_return Why::shutdown;
      watch_open = false;  // a closed watch has nothing more to say: no spinning on it
    }
  }
}

asio::awaitable<void> watch(std::shared_ptr<ReadStopper::State> state,
                            async::WatchReceiver<bool> shutdown) {
  const ReadStopper::Why why = co_await next_reason(shutdown, state->condition);
  if (why == ReadStopper::Why::none || state->released) co_return;
  state->why = why;
  co_await state->stop(why);
}

}  // namespace

ReadStopper::ReadStopper(const asio::any_io_executor& executor, async::WatchReceiver<bool> shutdown,
                         Stop stop, Condition condition)
    : state_(std::make_shared<State>()) {
  state_->stop = std::move(stop);
  state_->condition = std::move(condition);
  asio::co_spawn(executor, watch(state_, std::move(shutdown)),
                 asio::bind_cancellation_slot(state_->cancel.slot(), asio::detached));
}

ReadStopper::~ReadStopper() {
  state_->released = true;
  // A watcher that is stopping the read finishes on its own.
  if (state_->why == Why::none) state_->cancel.emit(asio::cancellation_type::terminal);
}

ReadStopper::Why ReadStopper::why() const {
  return state_->why;
}

}  // namespace ladderscope::relay
