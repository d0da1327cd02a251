/*
 * Folds feed records into a MarketState, one apply() overload per kind of record. Depth and trade
 * records carry two times: the arrival, which marks how fresh the data is, and the history's time,
 * which equals the arrival unless the caller passes a recorded one. Nothing here takes the lock,
 * so callers sharing a state must hold it. Within an overload the order of steps matters, because
 * trackers and the aggressor rule read the book as it stood before.
 */
#include "session/market_state.hpp"

#include <atomic>
#include <utility>

#include "market/tape.hpp"

namespace ladderscope::session {

std::int64_t steady_nanoseconds(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

SharedMarket make_market(std::string symbol) {
  return make_guarded<MarketState>(std::move(symbol));
}

void apply(MarketState& state, const DepthUpdate& update, Clock::time_point now) {
  apply(state, update, now, steady_nanoseconds(now));
}

void apply(MarketState& state, TradeUpdate trade, Clock::time_point now) {
  apply(state, std::move(trade), now, steady_nanoseconds(now));
}

void apply(MarketState& state, const DepthUpdate& update, Clock::time_point now,
           std::int64_t history_at) {
  // Freshness follows the real arrival, even when history_at is a recorded time.
  const std::int64_t at = steady_nanoseconds(now);
  const L2Book::Rows& rows = update.side == Side::Bid ? state.book.bids() : state.book.asks();
  // A clear concerns no single row, so there is no old entry to compare with.
  const BookEntry* old =
      update.operation == Operation::Clear ? nullptr : rows.find(update.position);
  const std::int64_t key = price_key(update.price);  // rounded once for the three below
  // Both trackers need the book and the old row unchanged, and old points into that book, so
  // apply_update() must come last.
  state.size_changes.record(state.book, old, update, key, now);
  state.history.record(state.book, old, update, key, history_at);
  state.book.apply_update(update, key);
  // Atomic: the UI's change check reads it without the lock, to see data go stale.
  std::atomic_ref(state.last_depth_at).store(at, std::memory_order_relaxed);
}

void apply(MarketState& state, TradeUpdate trade, Clock::time_point now, std::int64_t history_at) {
  state.last_trade_at = steady_nanoseconds(now);
  // Set first, since the delta, the history and the stored trade all use it.
  trade.aggressor = aggressor_of(trade.price, state.book.best_bid(), state.book.best_ask());
  state.tape_delta = add_to_delta(state.tape_delta, trade.aggressor, trade.size);
  state.history.record(trade, history_at);
  state.traded.add(trade.price, trade.size);
  // At the limit of 300, the 301st price pushes out the first.
  state.price_history.push_back(trade.price);
  while (state.price_history.size() > max_prices) state.price_history.pop_front();
  // Moved last, because the steps above still read the trade.
  state.trades.push_back(std::move(trade));
  while (state.trades.size() > max_trades) state.trades.pop_front();
}

void apply(MarketState& state, const RtVolumeUpdate& update) {
  // Both values replace the earlier ones; nothing is summed here.
  state.volume = update.volume;
  state.vwap = update.vwap;
}

void apply(MarketState& state, std::optional<CompanyInfo> company) {
  if (company) state.company = std::move(company);
}

void apply(MarketState& state, DepthStatus status) {
  state.depth_status = std::move(status);
}

void apply(MarketState& state, const LuldUpdate& band) {
  state.luld_active = true;
  state.limit_up = band.limit_up;
  state.limit_down = band.limit_down;
}

void apply(MarketState& state, const BrokerBand& band) {
  // luld_active is left as it is, unlike for a relay's band.
  state.limit_up = band.limits.limit_up;
  state.limit_down = band.limits.limit_down;
}

void apply(MarketState& state, const Record& record, Clock::time_point now) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // Only these two kinds take a time. The exact overload is preferred to converting back to
        // Record, so the call does not recurse.
        if constexpr (std::is_same_v<T, DepthUpdate> || std::is_same_v<T, TradeUpdate>) {
          apply(state, value, now);
        } else {
          apply(state, value);
        }
      },
      record);
}

}  // namespace ladderscope::session
