/*
 * Stateless helpers for a print: one picks the side that crossed, a second applies that side to
 * the running balance, and the others step the size filter and judge a print against it. The
 * caller keeps the balance and the filter between calls.
 */
#include "market/tape.hpp"

#include <array>

namespace ladderscope {
namespace {

// Prices within this of each other are the same price (binary fractions of cents).
constexpr double same_price = 0.00005;

constexpr std::array<std::int64_t, 5> tape_filters = {0, 100, 500, 1'000, 5'000};
constexpr std::int64_t large_print_shares = 10'000;
constexpr std::int64_t large_print_filter_multiple = 10;

}  // namespace

Aggressor aggressor_of(double price, std::optional<double> best_bid,
                       std::optional<double> best_ask) {
  // With a bid of 10.00 and an ask of 10.01, a print at 10.01 sets only at_ask; equal flags mean
  // neither or both hold.
  const bool at_ask = best_ask && price >= *best_ask - same_price;
  const bool at_bid = best_bid && price <= *best_bid + same_price;
  if (at_ask == at_bid) return Aggressor::None;
  return at_ask ? Aggressor::Buy : Aggressor::Sell;
}

std::int64_t add_to_delta(std::int64_t delta, Aggressor side, std::int64_t size) {
  if (side == Aggressor::Buy) return delta + size;
  if (side == Aggressor::Sell) return delta - size;
  return delta;
}

std::int64_t next_tape_filter(std::int64_t minimum) {
  for (std::size_t i = 0; i + 1 < tape_filters.size(); ++i) {
    // The last entry, and a value not in the table, fall through to 0.
    if (tape_filters[i] == minimum) return tape_filters[i + 1];
  }
  return 0;
}

bool is_large_print(std::int64_t size, std::int64_t filter_minimum) {
  if (size >= large_print_shares) return true;
  return filter_minimum > 0 && size >= large_print_filter_multiple * filter_minimum;
}

}  // namespace ladderscope
