/*
 * Runs one simulated market per symbol and hands its messages to the watchers of that symbol. The
 * first watch creates the entry and starts a coroutine that steps the market, updates the hub's
 * book and then calls the watchers; with nobody watching it parks on a timer until another watch
 * wakes it. Nothing here takes a lock, so calls into the hub and the coroutines must not run at
 * the same time.
 */
#include "hub.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope::sim {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Held through a unique_ptr so its address stays fixed: run keeps a reference to it, and books
// hands out pointers into it.
struct MarketHub::Entry {
  Entry(asio::any_io_executor executor, SymbolMarket m, std::string symbol)
      : market(std::move(m)), book(std::move(symbol)), pace(executor), idle(executor) {}

  SymbolMarket market;
  L2Book book;
  // Not owned; a watcher must be taken off with unwatch before it is destroyed.
  std::vector<MarketWatcher*> watchers;
  asio::steady_timer pace;  // time to the next step
  asio::steady_timer idle;  // parked on while nobody watches; cancelled to wake the market
  std::uint64_t steps = 0;
};

MarketHub::MarketHub(asio::any_io_executor executor, HubSettings settings)
    : executor_(std::move(executor)), settings_(settings) {}

MarketHub::~MarketHub() = default;

const SymbolMarket& MarketHub::watch(const std::string& symbol, MarketWatcher& watcher) {
  auto found = entries_.find(symbol);
  if (found == entries_.end()) {
    auto entry = std::make_unique<Entry>(executor_,
                                         SymbolMarket(profile_for(symbol), settings_.seed), symbol);
    entry->market.set_trade_share(settings_.trade_share);
    // The opening book counts as sent: every watcher starts from its snapshot.
    const SnapshotMsg opening = entry->market.snapshot();
    for (const auto* rows : {&opening.bids, &opening.asks}) {
      for (const auto& row : *rows) {
        entry->book.apply_update(DepthUpdate{row.position, row.exchange, Operation::Insert,
                                             row.side, row.price, row.size});
      }
    }
    found = entries_.emplace(symbol, std::move(entry)).first;
    // After stop an entry is still created and returned, but nothing steps it.
    if (!stopped_) asio::co_spawn(executor_, run(*found->second), asio::detached);
  }
  Entry& entry = *found->second;
  entry.watchers.push_back(&watcher);
  // The watcher is added first, so the woken loop finds the list filled.
  entry.idle.cancel();
  return entry.market;
}

void MarketHub::unwatch(const std::string& symbol, MarketWatcher& watcher) {
  const auto found = entries_.find(symbol);
  if (found == entries_.end()) return;
  auto& watchers = found->second->watchers;
  watchers.erase(std::remove(watchers.begin(), watchers.end(), &watcher), watchers.end());
}

std::vector<std::pair<std::string, const L2Book*>> MarketHub::books() const {
  std::vector<std::pair<std::string, const L2Book*>> out;
  for (const auto& [symbol, entry] : entries_) out.emplace_back(symbol, &entry->book);
  return out;
}

void MarketHub::stop() {
  // Cancelling the timers below wakes each parked or pacing loop, which then sees this flag and
  // ends.
  stopped_ = true;
  for (auto& [symbol, entry] : entries_) {
    entry->pace.cancel();
    entry->idle.cancel();
  }
}

// Uses the hub and the entry by reference, so both must outlive the coroutine.
asio::awaitable<void> MarketHub::run(Entry& entry) {
  // At 200 messages per second this is 5 ms, so a step that yields three messages puts the next
  // one 15 ms later. An empty step counts as one message.
  const auto per_message = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / settings_.messages_per_second));
  auto next = Clock::now();
  while (!stopped_) {
    // A limit of 0 means no limit. Once the limit is reached, a new watcher wakes the loop only
    // for it to park again.
    const bool exhausted = settings_.step_limit != 0 && entry.steps >= settings_.step_limit;
    if (entry.watchers.empty() || exhausted) {
      entry.idle.expires_at(Clock::time_point::max());
      // The timer never expires by itself, so only a cancel ends the wait. as_tuple returns that
      // cancel as a value instead of throwing.
      co_await entry.idle.async_wait(asio::as_tuple(asio::use_awaitable));
      // Restarts the schedule so that parked time is not made up for.
      next = Clock::now();
      continue;
    }
    entry.pace.expires_at(next);
    co_await entry.pace.async_wait(asio::as_tuple(asio::use_awaitable));
    // The hub may have stopped or the last watcher left during the wait.
    if (stopped_ || entry.watchers.empty()) continue;

    auto messages = entry.market.step(std::chrono::system_clock::now());
    if (settings_.mark_trades) {
      for (auto& message : messages) {
        // The counter is shared by all symbols, so marks do not repeat between them until it wraps
        // after ten million trades. The first mark is T0000001.
        if (auto* trade = std::get_if<TradeMsg>(&message))
          trade->time = fmt::format("T{:07}", ++trades_marked_ % 10'000'000);
      }
    }
    ++entry.steps;
    // The book takes in the whole step before any watcher hears of it, so a watcher that reads it
    // sees the state after the step.
    for (const auto& message : messages) {
      if (const auto* depth = std::get_if<DepthMsg>(&message))
        entry.book.apply_update(to_depth_update(*depth));
    }
    for (const auto& message : messages) {
      // A watcher must not watch or unwatch this symbol from inside the callback, as that would
      // change the list being walked.
      for (MarketWatcher* watcher : entry.watchers) watcher->on_market_message(message);
    }
    // Pace by messages, not steps, so the rate holds whatever a step produced; after a stall
    // start afresh rather than bursting to catch up.
    next += per_message * static_cast<long>(std::max<std::size_t>(1, messages.size()));
    // A lag of up to a second is kept, and the following steps make it up by not waiting.
    if (next < Clock::now() - std::chrono::seconds(1)) next = Clock::now();
  }
}

}  // namespace ladderscope::sim
