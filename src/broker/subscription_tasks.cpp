/*
 * Runs three coroutines that turn one symbol's TWS streams into depth, trade and volume records.
 * Each makes its request, then loops: check for a stop, wait for an item or a stop, report to the
 * status board, convert, and send on its channel. A loop ends when the stream ends, a stop is seen
 * or the receiver is gone; depth also ends when a renewed request fails. The tasks of a round
 * share its client, status board and stop watch, and only depth reports its end through a flag.
 */
#include "broker/subscription_tasks.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/logging.hpp"

namespace ladderscope::ibkr {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view target = "ladderscope::ibkr";

// Looks at the current value without waiting; Resubscribe and Shutdown both count as a stop.
bool stopped(async::WatchReceiver<Stop>& stop) {
  return stop.peek() != Stop::None;
}

// The next item of `subscription`, or nothing once the stream has ended or the round is told
// to stop (or its watch is gone). Runs on a strand (for `||`).
template <class Item>
asio::awaitable<std::optional<Item>> next_unless_stopped(tws::Subscription<Item>& subscription,
                                                         async::WatchReceiver<Stop>& stop) {
  // The stop value is read only after a change is reported, so callers test `stopped` before each
  // call. A change that leaves the value at None starts another pass.
  for (;;) {
    auto next = subscription.next();
    auto stopping = stop.changed();
    // `||` resumes with whichever side finishes first and cancels the other. Index 0 is the item,
    // which may itself be empty at the end of the stream; index 1 is the watch's answer.
    auto first = co_await (std::move(next) || std::move(stopping));
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    const bool still_open = std::get<1>(first);
    if (!still_open || stopped(stop)) co_return std::nullopt;
  }
}

// Waits `delay`; false when the round is told to stop first.
asio::awaitable<bool> wait_unless_stopped(std::chrono::steady_clock::duration delay,
                                          async::WatchReceiver<Stop>& stop) {
  // Created once, outside the loop, so the deadline is fixed: a change of the watch that is not a
  // stop does not lengthen the wait.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  for (;;) {
    if (stopped(stop)) co_return false;
    // `as_tuple` delivers the error code as a value, so a wait cancelled by the other side does
    // not throw.
    auto ring = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto stopping = stop.changed();
    auto first = co_await (std::move(ring) || std::move(stopping));
    if (first.index() == 0) co_return true;
    if (!std::get<1>(first)) co_return false;
  }
}

// How a task's stream ended, for its closing lines.
bool ended_by_round(async::WatchReceiver<Stop>& stop) {
  // Shutdown gives false here, so a session that ends is treated like a stream that ended by
  // itself.
  return stop.peek() == Stop::Resubscribe;
}

}  // namespace

asio::awaitable<void> depth_task(Round round, std::int32_t rows, bool fresh_book,
                                 async::Sender<DepthUpdate> out,
                                 std::shared_ptr<std::atomic<bool>> connected) {
  auto log = log::get(target);
  // Refers into the coroutine's own copy of `round`, so it stays valid across every suspension.
  // Parameters also outlive locals: the subscription is destroyed before this task lets go of
  // `round.alive`.
  const std::string& symbol = round.symbol;
  const tws::Contract contract = stock_contract(symbol);
  log->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
  auto subscribed = round.client->market_depth(contract, rows, /*smart_depth=*/true);
  if (!subscribed) {
    log->error("Failed to subscribe to market depth for {}: {}", symbol,
               subscribed.error().describe());
    connected->store(false);
    co_return;
  }
  log->info("Market depth subscription active for {}", symbol);
  bool receiver_gone = false;
  // The Clear goes out before any row is read, so rows of the new request never mix with those of
  // the earlier one.
  if (fresh_book) {
    // Named first: g++ 12 mishandles argument temporaries alive across a co_await.
    DepthUpdate clear = book_cleared();
    const bool sent = co_await out.send(std::move(clear));
    receiver_gone = !sent;
  }
  std::optional<std::chrono::steady_clock::time_point> last_resubscribe;
  while (!receiver_gone) {
    if (stopped(round.stop)) break;
    auto item = co_await next_unless_stopped(*subscribed, round.stop);
    if (!item) break;
    // An item holds one alternative, so at most one of the branches below applies. Those that only
    // log leave `update` empty, and the loop goes on to the next item.
    std::optional<DepthUpdate> update;
    if (const auto* row = std::get_if<tws::DepthL2Row>(&*item)) update = convert_depth_l2(*row);
    if (const auto* row = std::get_if<tws::DepthRow>(&*item)) update = convert_depth(*row);
    if (const auto* notice = std::get_if<tws::Notice>(&*item)) {
      log->warn("Depth notice for {}: {}", symbol, notice->text);
    }
    if (const auto* error = std::get_if<Error>(&*item)) {
      log->warn("Depth error for {}: {}", symbol, error->describe());
    }
    if (const auto* error = std::get_if<tws::ServerError>(&*item)) {
      log->warn("Depth error for {}: {}", symbol, tws::server_error(*error).describe());
      if (error->code == 317) {
        // The rows TWS sends next describe the whole book again.
        log->info("TWS reset market depth for {}: the book is emptied", symbol);
        update = book_cleared();
      } else if (error->code == 316) {
        round.status->update([](BrokerStatus& status) { status.on_resubscribing(316); });
        const auto now = std::chrono::steady_clock::now();
        // The time left of the gap since the last renewal. With a renewal at 100 s, a 316 at 102 s
        // waits 3 s; one at 107 s gives -2 s and renews at once, as does the first 316.
        const auto wait = last_resubscribe ? *last_resubscribe + resubscribe_gap - now
                                           : std::chrono::steady_clock::duration::zero();
        if (wait > wait.zero()) {
          log->info("Re-subscribing to market depth for {} after 316 in {} ms", symbol,
                    std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
          auto waiting = wait_unless_stopped(wait, round.stop);
          const bool waited = co_await std::move(waiting);
          if (!waited) break;
        } else {
          log->info("Re-subscribing to market depth for {} after 316", symbol);
        }
        // Taken after the wait, so the gap is measured between requests and not between halts.
        last_resubscribe = std::chrono::steady_clock::now();
        // The right side of the next assignment runs before the old value is replaced, so without
        // this step both subscriptions would exist at once.
        subscribed = Error("halted");  // cancelled before the next request goes out
        subscribed = round.client->market_depth(contract, rows, /*smart_depth=*/true);
        if (!subscribed) {
          log->error("Failed to subscribe to market depth for {}: {}", symbol,
                     subscribed.error().describe());
          break;
        }
        // Sent below before the new subscription is first read, so its rows build on an empty
        // book.
        update = book_cleared();
      } else {
        const auto now = BrokerStatus::Clock::now();
        round.status->update([&](BrokerStatus& status) {
          status.on_message(Stream::Depth, error->code, error->text, now);
        });
      }
    }
    if (!update) continue;
    // A Clear made here for 316 or 317 does not show that rows are flowing, so it is not reported
    // as data.
    if (update->operation != Operation::Clear) round.status->on_data(Stream::Depth);
    const bool sent = co_await out.send(std::move(*update));
    if (!sent) {
      log->debug("Depth receiver dropped for {}", symbol);
      receiver_gone = true;
    }
  }
  // On Resubscribe `connected` keeps its value, because the connection goes on. If the receiver is
  // gone, the flag is turned off even then.
  if (ended_by_round(round.stop) && !receiver_gone) co_return;
  log->warn("Market depth stream ended for {}", symbol);
  connected->store(false);
  // Leaving ends the subscription (cancelling it at TWS), then drops the handle and the sender.
}

asio::awaitable<void> trade_task(Round round, async::Sender<TradeUpdate> out) {
  auto log = log::get(target);
  const std::string& symbol = round.symbol;
  log->info("Subscribing to tick-by-tick trades for {}", symbol);
  auto subscribed =
      round.client->tick_by_tick(stock_contract(symbol), "AllLast", 0, /*ignore_size=*/false);
  // There is no `connected` flag here: a refused trade request ends this task alone and leaves
  // depth running.
  if (!subscribed) {
    log->error("Failed to subscribe to trades for {}: {}", symbol, subscribed.error().describe());
    co_return;
  }
  log->info("Trade tick subscription active for {}", symbol);
  bool receiver_gone = false;
  while (!receiver_gone) {
    if (stopped(round.stop)) break;
    auto item = co_await next_unless_stopped(*subscribed, round.stop);
    if (!item) break;
    if (const auto* error = std::get_if<Error>(&*item)) {
      log->warn("Trade tick error for {}: {}", symbol, error->describe());
      continue;
    }
    if (const auto* error = std::get_if<tws::ServerError>(&*item)) {
      log->warn("Trade tick error for {}: {}", symbol, tws::server_error(*error).describe());
      const auto now = BrokerStatus::Clock::now();
      round.status->update([&](BrokerStatus& status) {
        status.on_message(Stream::Prints, error->code, error->text, now);
      });
      // An error item does not end the task; only an empty item, a stop or a lost receiver does.
      continue;
    }
    round.status->on_data(Stream::Prints);
    // `std::get` throws on any other alternative, so each further kind of item must be handled
    // above and skipped with `continue`.
    TradeUpdate trade = convert_trade(std::get<tws::TradeTick>(*item));
    const bool sent = co_await out.send(std::move(trade));
    if (!sent) {
      log->debug("Trade receiver dropped for {}", symbol);
      receiver_gone = true;
    }
  }
  if (ended_by_round(round.stop) && !receiver_gone) co_return;
  log->warn("Trade tick stream ended for {}", symbol);
}

asio::awaitable<void> rtvolume_task(Round round, std::shared_ptr<RtVolumeTracker> tracker,
                                    async::Sender<RtVolumeUpdate> out) {
  auto log = log::get(target);
  const std::string& symbol = round.symbol;
  log->info("Subscribing to RT Volume for {}", symbol);
  auto subscribed = round.client->market_data(stock_contract(symbol), "233", /*snapshot=*/false,
                                              /*regulatory_snapshot=*/false);
  if (!subscribed) {
    log->error("Failed to subscribe to RT Volume for {}: {}", symbol,
               subscribed.error().describe());
    co_return;
  }
  log->info("RT Volume subscription active for {}", symbol);
  bool receiver_gone = false;
  while (!receiver_gone) {
    if (stopped(round.stop)) break;
    auto item = co_await next_unless_stopped(*subscribed, round.stop);
    if (!item) break;
    if (const auto* error = std::get_if<Error>(&*item)) {
      log->warn("RT Volume tick error for {}: {}", symbol, error->describe());
      continue;
    }
    // Server codes reach the status board from Notice items here, whereas the depth task only logs
    // its notices.
    if (const auto* notice = std::get_if<tws::Notice>(&*item)) {
      const auto now = BrokerStatus::Clock::now();
      round.status->update([&](BrokerStatus& status) {
        status.on_message(Stream::MarketData, notice->code, notice->text, now);
      });
      continue;
    }
    std::optional<RtVolumeUpdate> update;
    // Set in the same branches as `update`, so it is never null where a failed send logs it.
    const char* dropped_line = nullptr;
    if (const auto* tick = std::get_if<tws::TickSize>(&*item); tick && tick->tick_type == 8) {
      update = tracker->on_volume(tick->size);
      dropped_line = "Volume receiver dropped for {}";
    }
    if (const auto* tick = std::get_if<tws::TickString>(&*item); tick && tick->tick_type == 48) {
      update = tracker->on_rt_volume_text(tick->value);
      dropped_line = "RtVolume receiver dropped for {}";
    }
    // Other tick types end here, neither sent nor reported as data.
    if (!update) continue;
    round.status->on_data(Stream::MarketData);
    const bool sent = co_await out.send(*update);
    if (!sent) {
      // The format string is chosen at run time, so it needs `fmt::runtime` to bypass the
      // compile-time check.
      log->debug(fmt::runtime(dropped_line), symbol);
      receiver_gone = true;
    }
  }
  if (ended_by_round(round.stop) && !receiver_gone) co_return;
  log->warn("RT Volume stream ended for {}", symbol);
}

}  // namespace ladderscope::ibkr
