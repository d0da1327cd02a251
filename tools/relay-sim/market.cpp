/*
 * Simulates one symbol's order book and reports every change to it as messages. Prices are held as
 * whole ticks and turned into dollars only in messages and running averages. step() moves a hidden
 * fair price, makes one random quote change or trade, refills both sides and now and then reviews
 * the price band. Rows are kept best first, and insert_row() and erase_row() emit the row messages
 * that let a receiver repeat the same change. All randomness comes from random_, so adding,
 * removing or reordering a draw changes everything that follows for a given seed.
 */
#include "market.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace ladderscope::sim {
namespace {

constexpr std::array<std::string_view, 12> maker_codes{
    "NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "EDGA", "BYX", "PSX", "AMEX", "NYSE", "LTSE"};

// Steps between looks at the band; with the reference an average of trades, it drifts slowly.
constexpr std::uint64_t band_review_steps = 120;

std::string utc_time_of_day(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:02}:{:02}:{:02}", parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// The bounds belong to the narrower band: 50.00 gets 5%, 49.99 gets 10% and 2.99 gets 20%.
double band_fraction_for(double price) {
  if (price >= 50.0) return 0.05;
  if (price >= 3.0) return 0.10;
  return 0.20;
}

}  // namespace

SymbolMarket::SymbolMarket(SymbolProfile profile, std::uint64_t seed)
    : profile_(std::move(profile)),
      random_(seed ^ stable_hash(profile_.symbol)),
      ticks_per_dollar_(profile_.reference_price >= 1.0 ? 100 : 10000),
      reference_ticks_(std::max<std::int64_t>(
          50, std::llround(profile_.reference_price * static_cast<double>(ticks_per_dollar_)))),
      band_fraction_(band_fraction_for(profile_.reference_price)) {
  const double reference = static_cast<double>(reference_ticks_);
  // Spread and level spacing scale with price: a wide book for sub-dollar names quoted in
  // hundredths of a cent, a penny or two for the rest.
  const double gap_fraction = profile_.reference_price < 1.0     ? 0.002
                              : profile_.reference_price < 100.0 ? 0.0001
                                                                 : 0.00005;
  // At 0.50 this is 5000 * 0.002 = 10 ticks, at 300.00 it is 30000 * 0.00005 = 1.5, rounded to 2.
  // The minimum of 1 keeps neighbouring levels apart.
  gap_ticks_ = std::max<std::int64_t>(1, std::llround(reference * gap_fraction));
  quote_lot_ = profile_.reference_price < 1.0 ? 1000 : 100;
  const double sigma_fraction = profile_.reference_price < 1.0     ? 0.0002
                                : profile_.reference_price < 100.0 ? 0.0001
                                                                   : 0.00004;
  fair_sigma_ = reference * sigma_fraction;
  fair_ticks_ = reference;

  // Needs gap_ticks_ and quote_lot_, so it cannot move further up.
  build_initial_book();

  // The day so far: some volume traded around the reference price.
  day_volume_ = static_cast<double>(random_.between(20, 500) * 100 * quote_lot_ / 10);
  const double opening_vwap = price_of(reference_ticks_) * (1.0 + 0.003 * random_.normal());
  // Stored as price times volume, so that rt_volume() gets the opening average back by dividing.
  day_notional_ = opening_vwap * day_volume_;

  band_reference_ = price_of(reference_ticks_);
  trade_average_ = band_reference_;
  // For 100.00 this is 10000 ticks with a 5% band: limits at 10500 and 9500.
  limit_up_ticks_ = std::llround(reference * (1.0 + band_fraction_));
  limit_down_ticks_ = std::llround(reference * (1.0 - band_fraction_));
}

// Each side starts one or two gaps from the reference, so the first spread is two or four gaps,
// and then moves outward, which leaves the rows sorted best first. Bids stop early if the price
// would reach zero.
void SymbolMarket::build_initial_book() {
  const std::int64_t half_spread = gap_ticks_ * random_.between(1, 2);
  for (const Side side : {Side::Bid, Side::Ask}) {
    auto& quotes = side_quotes(side);
    const std::int64_t away = side == Side::Bid ? -1 : 1;
    std::int64_t ticks = reference_ticks_ + away * half_spread;
    const auto rows = static_cast<std::size_t>(random_.between(13, 17));
    while (quotes.size() < rows && ticks > 0) {
      // One to three makers share a level, each with its own size.
      const auto makers = random_.between(1, 3);
      for (std::int64_t i = 0; i < makers && quotes.size() < rows; ++i) {
        quotes.push_back(Quote{ticks, quote_size(), maker_not_at(side, ticks)});
      }
      ticks += away * gap_ticks_ * random_.between(1, 2);
    }
  }
}

// Both sides must hold a row on entry, because the code takes front() unchecked. The refills at
// the end restore the minimum depth for the next step.
std::vector<MarketMessage> SymbolMarket::step(std::chrono::system_clock::time_point now) {
  Out out;
  ++steps_;
  drift_fair_price();
  const std::int64_t spread = asks_.front().ticks - bids_.front().ticks;
  // Without a trade share, 32% of these rolls trade, 50% resize, 11% add and 7% remove.
  const double roll = random_.unit();
  if (spread > 2 * gap_ticks_ && random_.chance(0.5)) {
    improve_quote(out);  // makers step into a wide spread quickly: it keeps the book tight
  } else if (trade_share_ > 0.0 ? roll < trade_share_ : roll >= 0.68) {
    trade(now, out);
  } else {
    // With a share of its own the quote changes keep their proportions among themselves.
    const double quote_roll = trade_share_ > 0.0 ? random_.unit() * 0.68 : roll;
    // A set trade share needs a second roll, because the first is already known to be at or above
    // that share and would skew the choice.
    if (quote_roll < 0.50) {
      resize_quote(out);
    } else if (quote_roll < 0.61) {
      add_quote(out);
    } else {
      remove_quote(out);
    }
  }
  refill(Side::Bid, out);
  refill(Side::Ask, out);
  if (steps_ % band_review_steps == 0) move_band(out);
  return out;
}

void SymbolMarket::drift_fair_price() {
  // A random walk pulled gently back to the reference, kept well inside the band.
  const double reference = static_cast<double>(reference_ticks_);
  // The pull is proportional to the distance: 1000 ticks above the reference takes off 0.1 tick
  // per step.
  fair_ticks_ += fair_sigma_ * random_.normal() - 0.0001 * (fair_ticks_ - reference);
  // Half the band's width: for 100.00 the fair price stays within 9750 to 10250 ticks. This is
  // measured from the starting reference, even after the band has moved.
  const double room = reference * band_fraction_ * 0.5;
  fair_ticks_ = std::clamp(fair_ticks_, reference - room, reference + room);
}

void SymbolMarket::resize_quote(Out& out) {
  const Side side = random_.chance(0.5) ? Side::Bid : Side::Ask;
  auto& quotes = side_quotes(side);
  if (quotes.empty()) return;
  const std::size_t index = random_.near_top(quotes.size(), 0.3);
  Quote& quote = quotes[index];
  std::int64_t size = quote.size;
  if (random_.chance(0.08)) {
    size += random_.between(1, 99);  // an odd lot joins
  } else {
    const std::int64_t lots = random_.between(1, 3) * quote_lot_;
    size += random_.chance(0.5) ? lots : -lots;
  }
  size = std::clamp<std::int64_t>(size, quote_lot_, 60 * quote_lot_);
  // Clamping can undo the change, and an update should never repeat the old size. A one-lot quote
  // that was to shrink becomes two lots; one at the 60-lot cap that was to grow falls to one lot.
  if (size == quote.size) size = quote.size == quote_lot_ ? 2 * quote_lot_ : quote_lot_;
  quote.size = size;
  out.emplace_back(row_message(side, index, Operation::Update, quote));
}

void SymbolMarket::add_quote(Out& out) {
  // At a spread of one gap the chance to improve is 0.1, at three gaps 0.1 + 0.15 * 2 = 0.4, and
  // it is capped at 0.75. Below two ticks there is no price between the sides.
  const std::int64_t spread = asks_.front().ticks - bids_.front().ticks;
  // A wide spread invites quotes inside it.
  const double improve_chance =
      spread >= 2
          ? std::clamp(0.1 + 0.15 * (static_cast<double>(spread) / gap_ticks_ - 1.0), 0.0, 0.75)
          : 0.0;
  if (random_.chance(improve_chance)) {
    improve_quote(out);
    return;
  }
  const Side side = random_.chance(0.5) ? Side::Bid : Side::Ask;
  const auto& quotes = side_quotes(side);
  const Quote& anchor = quotes[random_.near_top(quotes.size(), 0.25)];
  // The new price equals the anchor's or lies behind it, so this path can never cross the spread.
  // It is worked out before the insert, which may invalidate the anchor reference.
  const std::int64_t away = side == Side::Bid ? -1 : 1;
  const std::int64_t ticks =
      random_.chance(0.5) ? anchor.ticks : anchor.ticks + away * random_.between(1, gap_ticks_);
  if (ticks > 0) place_quote(side, ticks, out);
}

void SymbolMarket::improve_quote(Out& out) {
  const std::int64_t spread = asks_.front().ticks - bids_.front().ticks;
  if (spread < 2) return;
  const double mid = 0.5 * static_cast<double>(asks_.front().ticks + bids_.front().ticks);
  // From the side the price leans toward; far inside a wide spread, near the touch of a normal one.
  const Side side = random_.chance(fair_ticks_ > mid ? 0.7 : 0.3) ? Side::Bid : Side::Ask;
  const std::int64_t reach =
      spread > 2 * gap_ticks_ ? spread / 2 : std::min(gap_ticks_, spread - 1);
  // reach is always less than the spread, so the new quote cannot meet the other side. A spread of
  // 10 with a gap of 1 allows 1 to 5 ticks; a spread of 2 allows just 1.
  const std::int64_t step = random_.between(1, reach);
  place_quote(side, side == Side::Bid ? bids_.front().ticks + step : asks_.front().ticks - step,
              out);
}

void SymbolMarket::place_quote(Side side, std::int64_t ticks, Out& out) {
  const auto& quotes = side_quotes(side);
  // Behind every quote at the same price or better: time priority.
  std::size_t index = 0;
  while (index < quotes.size() && !better(side, ticks, quotes[index].ticks)) ++index;
  // The price is too deep for a full side, so the quote is dropped without a message. insert_row()
  // relies on this check.
  if (index >= max_rows) return;
  insert_row(side, index, Quote{ticks, quote_size(), maker_not_at(side, ticks)}, out);
}

void SymbolMarket::remove_quote(Out& out) {
  const Side side = random_.chance(0.5) ? Side::Bid : Side::Ask;
  const auto& quotes = side_quotes(side);
  if (quotes.size() <= min_rows) return;
  // Leaving the top widens the spread; keep that rarer than leaving from deeper down.
  std::size_t index =
      static_cast<std::size_t>(random_.between(0, static_cast<std::int64_t>(quotes.size()) - 1));
  // With n rows the top one leaves with a chance of 1 in 2n. Row 1 exists as long as min_rows is
  // at least 1, given the check above.
  if (index == 0 && random_.chance(0.5)) index = 1;
  erase_row(side, index, out);
}

void SymbolMarket::trade(std::chrono::system_clock::time_point now, Out& out) {
  const double mid = 0.5 * static_cast<double>(asks_.front().ticks + bids_.front().ticks);
  const double spread =
      static_cast<double>(std::max<std::int64_t>(1, asks_.front().ticks - bids_.front().ticks));
  // A fair price one spread above the middle gives 0.65 for a buy. The clamp keeps both directions
  // possible however far the two drift apart.
  const double buy_chance = std::clamp(0.5 + 0.15 * (fair_ticks_ - mid) / spread, 0.3, 0.7);
  // A buyer lifts the ask, a seller hits the bid.
  const Side resting = random_.chance(buy_chance) ? Side::Ask : Side::Bid;
  auto& quotes = side_quotes(resting);
  Quote& top = quotes.front();
  // Capped at the top row, so one trade never reaches into the second.
  const std::int64_t size = std::min(trade_size(), top.size);
  const double price = price_of(top.ticks);
  // Sent before the rows that show its effect, and while top is still valid: erase_row() below
  // removes the element it refers to.
  out.emplace_back(TradeMsg{profile_.symbol, utc_time_of_day(now), price, size, top.maker});
  if (size == top.size) {
    erase_row(resting, 0, out);
  } else {
    top.size -= size;
    out.emplace_back(row_message(resting, 0, Operation::Update, top));
  }
  day_volume_ += static_cast<double>(size);
  day_notional_ += price * static_cast<double>(size);
  // Built after the totals are updated, so it includes this trade.
  out.emplace_back(rt_volume());
  // The newest trade weighs a fifth: an average of 100.00 and a trade at 101.00 give 100.20.
  // move_band() compares this with its reference.
  trade_average_ = 0.8 * trade_average_ + 0.2 * price;
}

// Extends the side from its last row, so that row must exist. New rows go to the bottom and cost
// one Insert each. Bids that would reach zero leave the side short.
void SymbolMarket::refill(Side side, Out& out) {
  auto& quotes = side_quotes(side);
  const std::int64_t away = side == Side::Bid ? -1 : 1;
  while (quotes.size() < min_rows) {
    const std::int64_t ticks = quotes.back().ticks + away * gap_ticks_ * random_.between(1, 2);
    if (ticks <= 0) return;
    insert_row(side, quotes.size(), Quote{ticks, quote_size(), maker_not_at(side, ticks)}, out);
  }
}

void SymbolMarket::move_band(Out& out) {
  // Like the real rule, the reference only follows the trades once they have moved far enough.
  if (std::abs(trade_average_ - band_reference_) < 0.0025 * band_reference_) return;
  band_reference_ = trade_average_;
  const double reference = band_reference_ * static_cast<double>(ticks_per_dollar_);
  const std::int64_t up = std::llround(reference * (1.0 + band_fraction_));
  const std::int64_t down =
      std::max<std::int64_t>(1, std::llround(reference * (1.0 - band_fraction_)));
  // Rounding to ticks can leave both limits where they were; the reference has moved even so, but
  // no message is sent.
  if (up == limit_up_ticks_ && down == limit_down_ticks_) return;
  limit_up_ticks_ = up;
  limit_down_ticks_ = down;
  out.emplace_back(luld());
}

// Shifts rows down from index. Inserting at 1 into three rows sends Insert 3 with old row 2,
// Update 2 with old row 1, then Update 1 with the new quote. On a full side there is no Insert, as
// the row count stays the same. index must be below max_rows, or the new row itself would be cut
// off.
void SymbolMarket::insert_row(Side side, std::size_t index, Quote quote, Out& out) {
  auto& quotes = side_quotes(side);
  const std::size_t before = quotes.size();
  quotes.insert(quotes.begin() + static_cast<std::ptrdiff_t>(index), std::move(quote));
  if (quotes.size() > max_rows) quotes.pop_back();  // the bottom row falls off the ladder
  // Bottom-up, so that a receiver part-way through sees a repeated row rather than a hole.
  std::size_t position = quotes.size() - 1;
  if (quotes.size() > before) {
    out.emplace_back(row_message(side, position, Operation::Insert, quotes[position]));
    if (position == index) return;
    --position;
  }
  for (;; --position) {
    out.emplace_back(row_message(side, position, Operation::Update, quotes[position]));
    // Tested before the decrement, because position is unsigned and would wrap below row 0.
    if (position == index) break;
  }
}

// Closes the gap from the top down. Erasing row 1 of four sends Update 1 and Update 2 with the
// rows from below, then Delete 3. Part-way through, a receiver again sees a repeated row, not a
// hole.
void SymbolMarket::erase_row(Side side, std::size_t index, Out& out) {
  auto& quotes = side_quotes(side);
  // Copied before the erase, because the Delete message describes the old bottom row.
  const Quote last = quotes.back();
  quotes.erase(quotes.begin() + static_cast<std::ptrdiff_t>(index));
  for (std::size_t position = index; position < quotes.size(); ++position) {
    out.emplace_back(row_message(side, position, Operation::Update, quotes[position]));
  }
  out.emplace_back(row_message(side, quotes.size(), Operation::Delete, last));
}

DepthMsg SymbolMarket::row_message(Side side, std::size_t position, Operation op,
                                   const Quote& quote) const {
  return DepthMsg{profile_.symbol,
                  static_cast<std::int32_t>(position),
                  op,
                  side,
                  price_of(quote.ticks),
                  quote.size,
                  quote.maker};
}

// at() throws on a position past the end.
DepthMsg SymbolMarket::current_row(Side side, std::size_t position) const {
  return row_message(side, position, Operation::Update, quotes(side).at(position));
}

// Leaves the top row, the day's volume and the trade average untouched, unlike trade().
TradeMsg SymbolMarket::flood_print(Side side, std::chrono::system_clock::time_point now) const {
  const Quote& top = quotes(side).front();
  return TradeMsg{profile_.symbol, utc_time_of_day(now), price_of(top.ticks), 100, top.maker};
}

std::int64_t SymbolMarket::quote_size() {
  // Mostly round lots, small more often than large, now and then an odd amount on top.
  std::int64_t size = quote_lot_ * (1 + static_cast<std::int64_t>(random_.near_top(40, 0.12)));
  if (random_.chance(0.06)) size += random_.between(1, 99);
  return size;
}

std::int64_t SymbolMarket::trade_size() {
  if (random_.chance(0.15)) return random_.between(1, 99);  // odd lot
  // Repeats act as weights: one lot has 3 chances in 8, two lots 2 in 8, the larger sizes 1 in 8
  // each.
  constexpr std::array<std::int64_t, 8> lots{1, 1, 1, 2, 2, 3, 5, 10};
  return quote_lot_ * lots[static_cast<std::size_t>(random_.between(0, lots.size() - 1))];
}

// Tries eight random codes, then settles for the first in the table even if it is taken, so a
// maker can appear twice at one price.
std::string SymbolMarket::maker_not_at(Side side, std::int64_t ticks) {
  const auto& quotes = side_quotes(side);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto code =
        maker_codes[static_cast<std::size_t>(random_.between(0, maker_codes.size() - 1))];
    const bool taken = std::any_of(quotes.begin(), quotes.end(), [&](const Quote& quote) {
      return quote.ticks == ticks && quote.maker == code;
    });
    if (!taken) return std::string(code);
  }
  return std::string(maker_codes[0]);
}

// Positions count from the best row on each side, as in row_message(), so later row messages apply
// directly to this state.
SnapshotMsg SymbolMarket::snapshot() const {
  SnapshotMsg snapshot{profile_.symbol, {}, {}};
  for (const Side side : {Side::Bid, Side::Ask}) {
    auto& rows = side == Side::Bid ? snapshot.bids : snapshot.asks;
    const auto& quotes = this->quotes(side);
    for (std::size_t position = 0; position < quotes.size(); ++position) {
      rows.push_back(SnapshotRow{static_cast<std::int32_t>(position), side,
                                 price_of(quotes[position].ticks), quotes[position].size,
                                 quotes[position].maker});
    }
  }
  return snapshot;
}

RtVolumeMsg SymbolMarket::rt_volume() const {
  return RtVolumeMsg{profile_.symbol, day_volume_,
                     day_volume_ > 0.0 ? day_notional_ / day_volume_ : 0.0};
}

LuldMsg SymbolMarket::luld() const {
  return LuldMsg{profile_.symbol, price_of(limit_up_ticks_), price_of(limit_down_ticks_)};
}

std::optional<ContractInfoMsg> SymbolMarket::contract_info() const {
  if (!profile_.company) return std::nullopt;
  return ContractInfoMsg{profile_.symbol, profile_.company->long_name, profile_.company->industry,
                         profile_.company->category};
}

// The counterpart of contract_info(): a profile yields one or the other, depending on whether it
// has a company.
std::optional<DepthStatusMsg> SymbolMarket::depth_status() const {
  if (profile_.company) return std::nullopt;
  return DepthStatusMsg{profile_.symbol,
                        fmt::format("No market depth for {}: not a demo symbol", profile_.symbol)};
}

}  // namespace ladderscope::sim
