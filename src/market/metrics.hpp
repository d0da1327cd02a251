#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "market/book.hpp"

namespace ladderscope {

// A first-in, first-out window of at most N values in fixed storage.
template <class T, std::size_t N>
class Ring {
 public:
  // Appends at the back; returns the oldest value when the window was already full.
  std::optional<T> push(T value) {
    std::optional<T> dropped;
    if (size_ == N) {
      dropped = values_[head_];
      head_ = (head_ + 1) % N;
      --size_;
    }
    values_[(head_ + size_) % N] = value;
    ++size_;
    return dropped;
  }

  std::size_t size() const { return size_; }

  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i) f(values_[(head_ + i) % N]);
  }

 private:
  std::array<T, N> values_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The pressure figures shown on the book panel's metrics line.
struct MetricsSnapshot {
  std::optional<double> z;  // absent while fewer than 5 ratios are known
  double ratio = 1.0;
  double cum100 = 0.0;
  double cum20 = 0.0;
  double cum5 = 0.0;
  std::uint32_t ticks_up = 0;
  std::uint32_t ticks_down = 0;

  bool operator==(const MetricsSnapshot&) const = default;
};

// Turns successive book states into the bid/ask size ratio and its z-score, the running size
// imbalance over the last 100, 20 and 5 states, and the best bid's recent up and down moves.
class MetricsTracker {
 public:
  // `bids` and `asks` are the aggregated levels already cut to the displayed depth.
  MetricsSnapshot update(std::span<const AggregatedLevel> bids,
                         std::span<const AggregatedLevel> asks, std::optional<double> best_bid);

 private:
  template <std::size_t N>
  struct ImbalanceWindow {
    Ring<double, N> values;
    double sum = 0.0;  // kept incrementally: add on append, subtract on drop

    void push(double value) {
      sum += value;
      if (auto dropped = values.push(value)) sum -= *dropped;
    }
  };

  std::optional<double> z_score(double ratio);
  void track_best_bid(double price);

  Ring<double, 20> ratios_;
  ImbalanceWindow<5> imbalance5_;
  ImbalanceWindow<20> imbalance20_;
  ImbalanceWindow<100> imbalance100_;
  Ring<std::int8_t, 20> ticks_;
  std::optional<double> last_best_bid_;
};

}  // namespace ladderscope
