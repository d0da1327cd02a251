/*
 * Holds one broker status behind a mutex and turns each change into a bump of a version watch.
 * That bump wakes the publishing coroutine, which formats the status afresh and sends the text
 * only when it differs from the last one sent, so several quick changes can end up as one line.
 */
#include "broker/status_board.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope::ibkr {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// A condition that runs out by time (pacing) leaves the line within this.
constexpr std::chrono::seconds recheck_every{1};

std::pair<async::WatchSender<std::uint64_t>, async::WatchReceiver<std::uint64_t>> watch_on(
    const asio::any_io_executor& executor) {
  return async::make_watch<std::uint64_t>(executor, 0);
}

}  // namespace

StatusBoard::StatusBoard(asio::any_io_executor executor)
    : changes_(watch_on(executor).first), changes_seen_(changes_.subscribe()) {}

void StatusBoard::on_data(Stream stream) {
  if (!waits_for_data_.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard lock(mutex_);
    status_.on_data(stream);
    // Stored under the lock, so it cannot overwrite the true that a concurrent update sets for a
    // newer message.
    waits_for_data_.store(status_.waits_for_data(), std::memory_order_relaxed);
  }
  changes_.send(++version_);
}

std::string StatusBoard::text(BrokerStatus::Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return status_.text(now);
}

asio::awaitable<void> StatusBoard::publish(std::shared_ptr<StatusBoard> board,
                                           async::Sender<DepthStatus> out,
                                           async::WatchReceiver<bool> stop) {
  auto changes = board->changes_seen_;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::string shown;
  for (;;) {
    std::string line = board->text(BrokerStatus::Clock::now());
    // A line that becomes empty again differs from the one shown, so the empty text is sent and
    // clears it.
    if (line != shown) {
      shown = line;
      const bool sent = co_await out.send(std::move(line));
      if (!sent) co_return;
    }
    // Checked after the send, so a line pending at shutdown still goes out.
    if (stop.peek()) co_return;
    timer.expires_after(recheck_every);
    // Named first: g++ 12 mishandles argument temporaries alive across a co_await.
    auto changed = changes.changed();
    auto stopping = stop.changed();
    auto recheck = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto woke = co_await (std::move(changed) || std::move(stopping) || std::move(recheck));
    // Index 1 is the stop watch: a closed sender or a true value ends the loop, while a change
    // back to false goes round again.
    if (woke.index() == 1 && (!std::get<1>(woke) || stop.peek())) co_return;
  }
}

}  // namespace ladderscope::ibkr
