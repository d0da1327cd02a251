/*
 * Each update reduces both sides to total sizes, feeds the derived ratio, imbalance and best-bid
 * move into fixed windows, and reads the snapshot back from them. Because the windows persist,
 * calls must follow the order of the book states, and repeating a state counts it twice.
 */
#include "market/metrics.hpp"

#include <cmath>

namespace ladderscope {
namespace {

// Best-bid moves smaller than this are noise, not ticks.
constexpr double tick_epsilon = 0.00001;

double total_size(std::span<const AggregatedLevel> levels) {
  // Summed as floating point: saturated row sizes must not overflow an integer sum.
  double total = 0.0;
  for (const auto& level : levels) total += static_cast<double>(level.total_size);
  return total;
}

}  // namespace

MetricsSnapshot MetricsTracker::update(std::span<const AggregatedLevel> bids,
                                       std::span<const AggregatedLevel> asks,
                                       std::optional<double> best_bid) {
  const double b = total_size(bids);
  const double a = total_size(asks);

  MetricsSnapshot snapshot;
  // An ask side without shares gives the neutral 1.0, which still enters the z-score window.
  snapshot.ratio = a >= 1.0 ? b / a : 1.0;
  snapshot.z = z_score(snapshot.ratio);

  // An empty book adds no imbalance, so the sums keep their earlier values. Bids of 300 against
  // asks of 100 add 0.5.
  if (a + b >= 1.0) {
    const double imbalance = (b - a) / (a + b);
    imbalance5_.push(imbalance);
    imbalance20_.push(imbalance);
    imbalance100_.push(imbalance);
  }
  snapshot.cum5 = imbalance5_.sum;
  snapshot.cum20 = imbalance20_.sum;
  snapshot.cum100 = imbalance100_.sum;

  if (best_bid) track_best_bid(*best_bid);
  ticks_.for_each(
      [&](std::int8_t tick) { ++(tick > 0 ? snapshot.ticks_up : snapshot.ticks_down); });
  return snapshot;
}

std::optional<double> MetricsTracker::z_score(double ratio) {
  // Pushed first, so the newest ratio is part of its own mean and deviation, and the fifth call is
  // the first to give a score.
  ratios_.push(ratio);
  if (ratios_.size() < 5) return std::nullopt;
  const auto n = static_cast<double>(ratios_.size());
  double mean = 0.0;
  ratios_.for_each([&](double r) { mean += r; });
  mean /= n;
  double variance = 0.0;
  ratios_.for_each([&](double r) { variance += (r - mean) * (r - mean); });
  const double deviation = std::sqrt(variance / n);
  // Identical ratios have no spread to divide by and score 0.
  return deviation > 1e-9 ? (ratio - mean) / deviation : 0.0;
}

void MetricsTracker::track_best_bid(double price) {
  if (last_best_bid_) {
    if (price > *last_best_bid_ + tick_epsilon) {
      ticks_.push(1);
    } else if (price < *last_best_bid_ - tick_epsilon) {
      ticks_.push(-1);
    }
  }
  // Updated even when no tick was counted, so a drift in steps below the epsilon never adds up to
  // one.
  last_best_bid_ = price;
}

}  // namespace ladderscope
