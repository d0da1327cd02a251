// A synthetic market for one symbol: a mid price that wanders, trades around it, and the
// SMART depth books of the requests that watch it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim-common/random.hpp"

namespace ladderscope::tws_sim {

struct DepthRowState {
  std::string maker;
  double price = 0.0;
  double size = 0.0;
};

// One row change as TWS sends it: operation 0 insert, 1 update, 2 delete; side 0 ask, 1 bid.
struct RowChange {
  int position = 0;
  int operation = 0;
  int side = 0;
  DepthRowState row;
};

struct Trade {
  double price = 0.0;
  double size = 0.0;
  std::string exchange;
};

// The book of one depth request: rows per side, best first, kept at `rows` rows each. Changes
// are sent so that a client keeping rows by position and one shifting rows on insert and delete
// end up with the same book.
class DepthBook {
 public:
  DepthBook(int rows, double mid, sim::Random& random);

  int rows() const { return rows_; }
  std::vector<RowChange> initial_rows() const;
  std::vector<RowChange> step(double mid, sim::Random& random);
  // The rows of side 0 (asks) or 1 (bids), best first, as a client should hold them.
  const std::vector<DepthRowState>& side(int side) const { return sides_[side]; }

 private:
  DepthRowState fresh_row(int side, double price, sim::Random& random) const;
  std::vector<RowChange> requote(double mid);

  int rows_;
  double per_dollar_;  // ticks per dollar
  double mid_;
  std::vector<DepthRowState> sides_[2];  // [0] asks ascending, [1] bids descending
};

class SymbolMarket {
 public:
  SymbolMarket(std::string symbol, double start_price);

  double mid() const { return mid_; }
  // Moves the mid now and then and maybe prints a trade.
  bool step(sim::Random& random, Trade& trade);
  // Moves the mid up past a book of `rows` rows a side, as after a gap: such a book kept from
  // before lies wholly below one quoted around the new mid.
  void gap_up(int rows);
  double volume() const { return volume_; }
  double vwap() const { return volume_ > 0 ? turnover_ / volume_ : 0.0; }

 private:
  std::string symbol_;
  double per_dollar_;  // ticks per dollar
  double mid_;
  double volume_ = 0.0;
  double turnover_ = 0.0;
};

// The price a symbol starts at: a demo symbol's own, otherwise one derived from its letters.
double start_price(const std::string& symbol);

}  // namespace ladderscope::tws_sim
