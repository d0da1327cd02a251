#include "session/fold.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace ladderscope::session {
namespace {

namespace asio = boost::asio;

// What the alert rules learn from a record, once it is applied.
void tell_alerts(AlertEngine& alerts, const MarketState& state, const DepthUpdate&) {
  alerts.on_quote(state.book.best_bid(), state.book.best_ask());
}
void tell_alerts(AlertEngine& alerts, const MarketState&, const TradeUpdate& trade) {
  alerts.on_trade(trade.price, trade.size);
}
void tell_alerts(AlertEngine& alerts, const MarketState&, const LuldUpdate& band) {
  alerts.on_band(band.limit_up, band.limit_down);
}
template <class T>
void tell_alerts(AlertEngine&, const MarketState&, const T&) {}

// Applies a batch under the state's lock (and the alerts', when there are rules to feed).
template <class T>
void apply_batch(const FoldTarget& target, std::deque<T>& batch, Clock::time_point now) {
  // The history's time: each record's recorded one in a replay, so that it is cut the same at
  // any speed; the arrival otherwise.
  const std::int64_t arrived = steady_nanoseconds(now);
  thread_local std::vector<std::int64_t> recorded;
  recorded.clear();
  if constexpr (std::is_same_v<T, DepthUpdate> || std::is_same_v<T, TradeUpdate>) {
    if (target.recorded_times) {
      constexpr auto kind =
          std::is_same_v<T, DepthUpdate> ? RecordedTimes::Kind::depth : RecordedTimes::Kind::trade;
      target.recorded_times->take(kind, batch.size(), recorded);
    }
  }
  [[maybe_unused]] const auto history_at = [&](std::size_t i) {
    return recorded.empty() ? arrived : recorded[i];
  };
  std::lock_guard lock(target.market->mutex);
  MarketState& state = target.market->value;
  std::unique_lock<VersionedMutex> alerts_lock;
  AlertEngine* alerts = nullptr;
  if (target.alerts) {
    alerts_lock = std::unique_lock(target.alerts->mutex);
    alerts = &target.alerts->value;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    T& record = batch[i];
    if constexpr (std::is_same_v<T, LuldUpdate>) {
      if (target.band_form == BandForm::Broker) {
        apply(state, BrokerBand{record});
      } else {
        apply(state, record);
      }
      if (alerts) tell_alerts(*alerts, state, record);
    } else if constexpr (std::is_same_v<T, TradeUpdate>) {
      if (alerts) tell_alerts(*alerts, state, record);
      apply(state, std::move(record), now, history_at(i));
    } else if constexpr (std::is_same_v<T, DepthUpdate>) {
      apply(state, record, now, history_at(i));
      if (alerts) tell_alerts(*alerts, state, record);
    } else {
      apply(state, std::move(record));
    }
  }
}

// Drains one channel: what is buffered is taken in one go, and the task suspends only when
// the channel is empty.
template <class T>
asio::awaitable<void> inlet(async::Receiver<T> records, std::shared_ptr<const FoldTarget> target) {
  std::deque<T> batch;
  for (;;) {
    if (!records.try_receive_all(batch)) {
      std::optional<T> record = co_await records.receive();
      if (!record) break;
      batch.push_back(std::move(*record));
    }
    // One time for the recording and the state, so that a replay sees what the session saw.
    const Clock::time_point now = Clock::now();
    if (target->tap) target->tap->put_all(batch, now);
    apply_batch(*target, batch, now);
    batch.clear();
    target->wake->raise();
  }
  target->wake->raise();
}

// A relay's band goes inactive when its channel ends while the relay is not connected.
asio::awaitable<void> relay_band_inlet(async::Receiver<LuldUpdate> records,
                                       std::shared_ptr<const FoldTarget> target,
                                       std::shared_ptr<std::atomic<bool>> connected) {
  // Waiting for the inlet to finish means every buffered band is applied first; a later one would
  // set luld_active again.
  co_await inlet(std::move(records), target);
  if (connected && !connected->load(std::memory_order_relaxed)) {
    std::lock_guard lock(target->market->mutex);
    target->market->value.luld_active = false;
  }
  // The inlet's last wake-up came before the flag was cleared, so this one announces that change.
  target->wake->raise();
}

template <class T>
void spawn_inlet(const asio::any_io_executor& executor, async::Receiver<T> records,
                 const std::shared_ptr<const FoldTarget>& target) {
  // The coroutine takes its arguments by value, so its frame owns the receiver and a share of the
  // target after this function returns.
  asio::co_spawn(executor, inlet(std::move(records), target), asio::detached);
}

}  // namespace

void fold(asio::any_io_executor executor, FeedChannels channels, FoldTarget target) {
  target.recorded_times = std::move(channels.recorded_times);
  const auto shared = std::make_shared<const FoldTarget>(std::move(target));
  spawn_inlet(executor, std::move(channels.depth), shared);
  spawn_inlet(executor, std::move(channels.trades), shared);
  spawn_inlet(executor, std::move(channels.rt_volume), shared);
  spawn_inlet(executor, std::move(channels.company), shared);
  spawn_inlet(executor, std::move(channels.depth_status), shared);
  if (shared->band_form == BandForm::Relay) {
    asio::co_spawn(
        executor, relay_band_inlet(std::move(channels.band), shared, std::move(channels.connected)),
        asio::detached);
  } else {
    spawn_inlet(executor, std::move(channels.band), shared);
  }
}

}  // namespace ladderscope::session
