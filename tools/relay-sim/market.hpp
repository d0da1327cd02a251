#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages.hpp"
#include "sim-common/random.hpp"
#include "sim-common/symbols.hpp"

namespace ladderscope::sim {

// The synthetic market of one symbol. Each side is a list of quotes ordered best first, the
// way a broker's depth feed numbers rows: position 0 is the top of book, an insertion or a
// removal shifts the rows below it, and every such shift goes out as explicit per-position
// operations so that a receiver keyed by position ends up with exactly this list.
//
// Prices are whole ticks internally (0.01 at $1 and above, 0.0001 below), so bid < ask and
// tick alignment hold by construction. Given the same seed and symbol, the sequence of steps is
// the same; only the trade times come from the wall clock.
class SymbolMarket {
 public:
  static constexpr std::size_t min_rows = 10;
  static constexpr std::size_t max_rows = 20;

  struct Quote {
    std::int64_t ticks = 0;
    std::int64_t size = 0;
    std::string maker;
  };

  SymbolMarket(SymbolProfile profile, std::uint64_t seed);

  // The share of steps that trade (0 < share <= 1); 0 keeps the market's own mix.
  void set_trade_share(double share) { trade_share_ = share; }

  // One step of market activity: a size change, a quote arriving or leaving, or a trade (with
  // the book change it causes and the new day volume); sometimes a band move follows.
  std::vector<MarketMessage> step(std::chrono::system_clock::time_point now);

  SnapshotMsg snapshot() const;
  RtVolumeMsg rt_volume() const;
  LuldMsg luld() const;
  std::optional<ContractInfoMsg> contract_info() const;
  std::optional<DepthStatusMsg> depth_status() const;  // present for symbols that are not demo ones

  // The row at `position` as an Update that changes nothing: for re-sending the current book.
  DepthMsg current_row(Side side, std::size_t position) const;
  // A print of 100 at the top of `side` that changes no book and no volume: for floods.
  TradeMsg flood_print(Side side, std::chrono::system_clock::time_point now) const;

  const std::string& symbol() const { return profile_.symbol; }
  const std::vector<Quote>& quotes(Side side) const { return side == Side::Bid ? bids_ : asks_; }
  double price_of(std::int64_t ticks) const {
    return static_cast<double>(ticks) / static_cast<double>(ticks_per_dollar_);
  }

 private:
  using Out = std::vector<MarketMessage>;

  std::vector<Quote>& side_quotes(Side side) { return side == Side::Bid ? bids_ : asks_; }
  DepthMsg row_message(Side side, std::size_t position, Operation op, const Quote& quote) const;

  void build_initial_book();
  void drift_fair_price();
  void resize_quote(Out& out);
  void add_quote(Out& out);
  void improve_quote(Out& out);
  void place_quote(Side side, std::int64_t ticks, Out& out);
  void remove_quote(Out& out);
  void trade(std::chrono::system_clock::time_point now, Out& out);
  void refill(Side side, Out& out);
  void move_band(Out& out);

  // Row operations that emit what a positional feed sends for them.
  void insert_row(Side side, std::size_t index, Quote quote, Out& out);
  void erase_row(Side side, std::size_t index, Out& out);

  std::int64_t quote_size();
  std::int64_t trade_size();
  std::string maker_not_at(Side side, std::int64_t ticks);
  bool better(Side side, std::int64_t a, std::int64_t b) const {  // a strictly better than b
    return side == Side::Bid ? a > b : a < b;
  }

  SymbolProfile profile_;
  Random random_;
  std::int64_t ticks_per_dollar_;
  std::int64_t gap_ticks_;  // usual distance between neighbouring price levels
  std::int64_t quote_lot_;  // depth sizes are multiples of this, odd amounts aside
  std::int64_t reference_ticks_;
  double band_fraction_;
  double fair_ticks_;  // where the price wants to be; trades and quotes lean toward it
  double fair_sigma_;  // per-step standard deviation of its random walk, in ticks

  std::vector<Quote> bids_;
  std::vector<Quote> asks_;

  double day_volume_ = 0.0;
  double day_notional_ = 0.0;    // sum of price x size, for the VWAP
  double band_reference_ = 0.0;  // the price the band is centred on
  double trade_average_ = 0.0;   // recent trade prices, smoothed
  std::int64_t limit_up_ticks_ = 0;
  std::int64_t limit_down_ticks_ = 0;
  std::uint64_t steps_ = 0;
  double trade_share_ = 0.0;
};

}  // namespace ladderscope::sim
