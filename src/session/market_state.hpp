// The market as one feed session knows it: everything its records have built, as a plain
// value. Records change it only through apply(); the UI copies it, whole, under one lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "async/shared_state.hpp"
#include "feed/records.hpp"
#include "market/book.hpp"
#include "market/depth_history.hpp"
#include "market/size_changes.hpp"
#include "market/volume_at_price.hpp"

namespace ladderscope::session {

inline constexpr std::size_t max_trades = 200;
inline constexpr std::size_t max_prices = 300;

struct MarketState {
  explicit MarketState(std::string symbol) : book(std::move(symbol)) {}

  L2Book book;
  // Follows the book record by record: where size was added or pulled.
  SizeChangeTracker size_changes;
  // The book's and the tape's recent past, cut into columns by arrival time.
  DepthHistory history;
  VolumeAtPrice traded;              // every print of the session, by price
  std::deque<TradeUpdate> trades;    // oldest first, at most max_trades
  std::deque<double> price_history;  // trade prices, oldest first, at most max_prices
  std::int64_t tape_delta = 0;       // buy volume minus sell volume of this session's prints
  double volume = 0.0;
  double vwap = 0.0;
  std::optional<CompanyInfo> company;
  double limit_up = 0.0;
  double limit_down = 0.0;
  bool luld_active = false;  // a relay sent a band (a broker session's band feed has its own)
  std::string depth_status;  // empty when there is nothing to report
  // Arrival of the newest depth record and of the newest trade (steady_nanoseconds; 0 none).
  // The first is also read without the lock (through std::atomic_ref), to see data go stale.
  alignas(std::atomic_ref<std::int64_t>::required_alignment) std::int64_t last_depth_at = 0;
  std::int64_t last_trade_at = 0;
};

// The session's state as the fold and the UI share it: one lock, whose version counts the
// batches applied.
using SharedMarket = SharedGuarded<MarketState>;
SharedMarket make_market(std::string symbol);

// The band as a broker session's band feed delivers it: the limits alone. That feed tells
// whether the band is live by a flag of its own, so these never make it active.
struct BrokerBand {
  LuldUpdate limits;
  bool operator==(const BrokerBand&) const = default;
};

// Every record a session folds into its state. A LuldUpdate is the relay's band.
using Record = std::variant<DepthUpdate, TradeUpdate, RtVolumeUpdate, std::optional<CompanyInfo>,
                            DepthStatus, LuldUpdate, BrokerBand>;

using Clock = std::chrono::steady_clock;

// Steady-clock time in nanoseconds, as the arrival times hold it; 0 means never.
std::int64_t steady_nanoseconds(Clock::time_point time);

// Folds one record, arrived at `now`, into `state`. A depth row is tracked for size changes
// before it changes the book; a print takes its aggressor from the book as it stands; an
// absent company leaves the known one in place.
void apply(MarketState& state, const Record& record, Clock::time_point now);

// The same, one kind at a time, taking what they keep: the fold's path.
void apply(MarketState& state, const DepthUpdate& update, Clock::time_point now);
void apply(MarketState& state, TradeUpdate trade, Clock::time_point now);
// The same with the history's own time (a replay's recorded nanoseconds).
void apply(MarketState& state, const DepthUpdate& update, Clock::time_point now,
           std::int64_t history_at);
void apply(MarketState& state, TradeUpdate trade, Clock::time_point now, std::int64_t history_at);
void apply(MarketState& state, const RtVolumeUpdate& update);
void apply(MarketState& state, std::optional<CompanyInfo> company);
void apply(MarketState& state, DepthStatus status);
void apply(MarketState& state, const LuldUpdate& band);
void apply(MarketState& state, const BrokerBand& band);

}  // namespace ladderscope::session
