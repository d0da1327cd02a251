// Order book and metrics throughput: the depth forwarder's apply_update, and the work one
// frame does when the book has changed (both sides aggregated plus one metrics update).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "depth_path.hpp"
#include "market/book.hpp"
#include "market/depth_history.hpp"
#include "market/metrics.hpp"
#include "market/size_changes.hpp"
#include "session/market_state.hpp"

namespace ladderscope {
namespace {

constexpr int positions_per_side = 20;
const char* const makers[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX"};

// A realistic stream: mostly size updates, with inserts and deletes churning rows.
std::vector<DepthUpdate> update_stream(std::size_t count) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> position(0, positions_per_side - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> size(1, 50);
  std::uniform_int_distribution<int> maker(0, 5);
  std::vector<DepthUpdate> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int k = kind(rng);
    const auto op = k < 6 ? Operation::Update : k < 8 ? Operation::Insert : Operation::Delete;
    const auto side = i % 2 ? Side::Bid : Side::Ask;
    const int p = position(rng);
    const double price = side == Side::Bid ? 10.00 - p * 0.01 : 10.01 + p * 0.01;
    out.push_back({p, makers[maker(rng)], op, side, price, size(rng) * 100});
  }
  return out;
}

void BM_ApplyUpdate(benchmark::State& state) {
  const auto stream = update_stream(1 << 16);
  L2Book book("ABAT");
  std::size_t i = 0;
  for (auto _ : state) {
    book.apply_update(stream[i]);
    i = (i + 1) & (stream.size() - 1);
  }
  benchmark::DoNotOptimize(book.update_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyUpdate);

// The same stream with the size-change tracking the depth forwarder runs before each apply.
void BM_ApplyUpdateTracked(benchmark::State& state) {
  const auto stream = update_stream(1 << 16);
  L2Book book("ABAT");
  SizeChangeTracker tracker;
  std::size_t i = 0;
  for (auto _ : state) {
    tracker.record(book, stream[i], std::chrono::steady_clock::now());
    book.apply_update(stream[i]);
    i = (i + 1) & (stream.size() - 1);
  }
  benchmark::DoNotOptimize(book.update_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyUpdateTracked);

// The depth path from a decoded record on (bench/depth_path.hpp), with and without the
// heatmap's sampling. Arrivals 1 ms apart, so a column of the default 1 s closes every thousand
// records.
void depth_path(benchmark::State& state, bool sampled) {
  const auto stream = update_stream(1 << 16);
  bench::DepthPath path;
  std::size_t i = 0;
  std::int64_t at = 0;
  for (auto _ : state) {
    path.apply(stream[i], at, sampled);
    at += 1'000'000;
    i = (i + 1) & (stream.size() - 1);
  }
  benchmark::DoNotOptimize(path.book.update_count());
  benchmark::DoNotOptimize(path.history.columns().size());
  state.SetItemsProcessed(state.iterations());
}
void BM_DepthPath(benchmark::State& state) {
  depth_path(state, false);
}
void BM_DepthPathSampled(benchmark::State& state) {
  depth_path(state, true);
}
BENCHMARK(BM_DepthPath);
BENCHMARK(BM_DepthPathSampled);

// Resident memory of this process in kB (VmRSS), 0 when unknown.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  return 0;
}

// A session's state after `seconds` of a busy market folded as a replay at max speed folds it
// (recorded times, 2,000 depth records and 20 prints a second, the price wandering): what the
// history keeps is bounded, so an hour ends where a minute does. Counters: the history's own
// bytes, and the process's resident growth over the fold.
void BM_HistoryAfter(benchmark::State& state) {
  const std::int64_t seconds = state.range(0);
  const auto stream = update_stream(1 << 16);
  for (auto _ : state) {
    const long before = resident_kb();
    session::MarketState market("ABAT");
    const auto now = std::chrono::steady_clock::now();
    std::size_t i = 0;
    for (std::int64_t ms = 0; ms < seconds * 1000; ++ms) {
      const double drift = static_cast<double>((ms / 60'000) % 50) * 0.01;
      for (int k = 0; k < 2; ++k) {
        DepthUpdate update = stream[i];
        update.price += drift;
        session::apply(market, update, now, ms * 1'000'000 + k);
        i = (i + 1) & (stream.size() - 1);
      }
      if (ms % 50 == 0)
        session::apply(market, TradeUpdate{"", 10.00 + drift, 100, "", Aggressor::None}, now,
                       ms * 1'000'000);
    }
    std::size_t bytes = market.history.prints().size() * sizeof(HeatPrint);
    for (const auto& column : market.history.columns())
      bytes += sizeof(HeatColumn) + column.levels.capacity() * sizeof(HeatLevel);
    state.counters["history_kB"] = static_cast<double>(bytes) / 1024.0;
    state.counters["rss_growth_kB"] = static_cast<double>(resident_kb() - before);
    benchmark::DoNotOptimize(market.book.update_count());
  }
}
BENCHMARK(BM_HistoryAfter)->Arg(60)->Arg(3600)->Iterations(1)->Unit(benchmark::kMillisecond);

// 20 levels per side, 3 makers each.
L2Book full_book() {
  L2Book book("ABAT");
  int position = 0;
  for (int level = 0; level < 20; ++level) {
    for (int m = 0; m < 3; ++m, ++position) {
      book.apply_update(
          {position, makers[m], Operation::Insert, Side::Bid, 10.00 - level * 0.01, 100 * (m + 1)});
      book.apply_update({position, makers[m + 3], Operation::Insert, Side::Ask,
                         10.01 + level * 0.01, 100 * (m + 1)});
    }
  }
  return book;
}

void BM_FrameAggregateAndMetrics(benchmark::State& state) {
  const L2Book book = full_book();
  MetricsTracker tracker;
  for (auto _ : state) {
    const auto bids = book.aggregate(Side::Bid, 20);
    const auto asks = book.aggregate(Side::Ask, 20);
    benchmark::DoNotOptimize(tracker.update(bids, asks, book.best_bid()));
  }
}
BENCHMARK(BM_FrameAggregateAndMetrics);

}  // namespace
}  // namespace ladderscope

BENCHMARK_MAIN();
