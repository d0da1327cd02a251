#include "market.hpp"

#include "sim-common/symbols.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace ladderscope::tws_sim {
namespace {

constexpr std::array<const char*, 10> makers = {"ARCA", "NSDQ", "BATS",     "EDGX", "IEX",
                                                "MEMX", "NYSE", "DRCTEDGE", "BYX",  "CHX"};

// Ticks per dollar: cents, and hundredths of a cent below a dollar (where US stocks may quote
// sub-penny), so that a cheap name's book keeps its bids above zero.
double ticks_per_dollar(double price) {
  return price < 1.0 ? 10000.0 : 100.0;
}

// Divides by the whole number of ticks, so that a price is the double nearest to it.
double round_to_tick(double price, double per_dollar) {
  return std::round(price * per_dollar) / per_dollar;
}

// The simulators' own generator: the same seed gives the same market on every standard
// library, which <random>'s distributions do not promise.
int uniform(sim::Random& random, int low, int high) {
  return static_cast<int>(random.between(low, high));
}

// Row i of a side: asks above the mid, bids below, one tick apart.
double level_price(int side, double mid, int index, double per_dollar) {
  const double tick = 1.0 / per_dollar;
  return round_to_tick(side == 0 ? mid + tick * (index + 1) : mid - tick * (index + 1), per_dollar);
}

}  // namespace

DepthBook::DepthBook(int rows, double mid, sim::Random& random)
    : rows_(rows <= 0 ? 10 : std::min(rows, 50)), per_dollar_(ticks_per_dollar(mid)), mid_(mid) {
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < rows_; ++i)
      sides_[side].push_back(fresh_row(side, level_price(side, mid, i, per_dollar_), random));
  }
}

DepthRowState DepthBook::fresh_row(int /*side*/, double price, sim::Random& random) const {
  return DepthRowState{makers[static_cast<std::size_t>(uniform(random, 0, makers.size() - 1))],
                       price, 100.0 * uniform(random, 1, 20)};
}

std::vector<RowChange> DepthBook::initial_rows() const {
  std::vector<RowChange> out;
  for (int i = 0; i < rows_; ++i) {
    for (int side = 0; side < 2; ++side) out.push_back({i, 0, side, sides_[side][i]});
  }
  return out;
}

std::vector<RowChange> DepthBook::requote(double mid) {
  const double shift = round_to_tick(mid - mid_, per_dollar_);
  mid_ = mid;
  std::vector<RowChange> out;
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < rows_; ++i) {
      auto& row = sides_[side][i];
      row.price = round_to_tick(row.price + shift, per_dollar_);
      out.push_back({i, 1, side, row});
    }
  }
  return out;
}

std::vector<RowChange> DepthBook::step(double mid, sim::Random& random) {
  const double tick = 1.0 / per_dollar_;
  if (std::abs(mid - mid_) >= tick / 2) return requote(mid);
  const int side = uniform(random, 0, 1);
  auto& rows = sides_[side];
  const int p = uniform(random, 0, rows_ - 1);
  const int action = uniform(random, 0, 99);
  std::vector<RowChange> out;
  if (action < 65 || rows_ < 2) {
    rows[p].size = 100.0 * uniform(random, 1, 20);
    out.push_back({p, 1, side, rows[p]});
  } else if (action < 83) {
    // Another venue joins the level at p. The last row falls off first, so that positions
    // stay below the number of rows requested, where TWS keeps them.
    const double price = rows[p].price;
    rows.pop_back();
    out.push_back({rows_ - 1, 2, side, {}});
    rows.insert(rows.begin() + p, fresh_row(side, price, random));
    out.push_back({p, 0, side, rows[p]});
    for (int i = p + 1; i < rows_; ++i) out.push_back({i, 1, side, rows[i]});
  } else {
    // The venue at p leaves; rows below move up and a new row appears at the end.
    rows.erase(rows.begin() + p);
    out.push_back({p, 2, side, {}});
    for (int i = p; i < rows_ - 1; ++i) out.push_back({i, 1, side, rows[i]});
    const double last = rows.back().price;
    rows.push_back(
        fresh_row(side, round_to_tick(side == 0 ? last + tick : last - tick, per_dollar_), random));
    out.push_back({rows_ - 1, 0, side, rows.back()});
  }
  return out;
}

SymbolMarket::SymbolMarket(std::string symbol, double start)
    : symbol_(std::move(symbol)), per_dollar_(ticks_per_dollar(start)), mid_(start) {}

bool SymbolMarket::step(sim::Random& random, Trade& trade) {
  const double tick = 1.0 / per_dollar_;
  if (uniform(random, 0, 99) < 4) {
    mid_ =
        round_to_tick(std::max(0.05, mid_ + (uniform(random, 0, 1) ? tick : -tick)), per_dollar_);
  }
  if (uniform(random, 0, 99) >= 30) return false;
  trade.price = round_to_tick(mid_ + (uniform(random, 0, 1) ? tick : -tick), per_dollar_);
  trade.size = 100.0 * uniform(random, 1, 5);
  trade.exchange = makers[static_cast<std::size_t>(uniform(random, 0, makers.size() - 1))];
  volume_ += trade.size;
  turnover_ += trade.size * trade.price;
  return true;
}

void SymbolMarket::gap_up(int rows) {
  const double tick = 1.0 / per_dollar_;
  mid_ = round_to_tick(mid_ + std::max(mid_ * 0.05, (2 * rows + 2) * tick), per_dollar_);
}

double start_price(const std::string& symbol) {
  static const std::map<std::string, double> known = {
      {"AAPL", 189.50}, {"MSFT", 415.20}, {"TSLA", 248.10}, {"SPY", 560.30}, {"NVDA", 121.40}};
  if (auto it = known.find(symbol); it != known.end()) return it->second;
  // Every other symbol trades where relay-sim's market for it does, so that the band it
  // serves in the direct demo fits the price.
  return sim::profile_for(symbol).reference_price;
}

}  // namespace ladderscope::tws_sim
