// Cost of one UI frame on a busy session (30 levels with 3 makers per side, 200 trades, 300
// chart prices, 200 x 60 screen): the locked reads, aggregation, metrics, painting and the
// diff against the previous frame. The byte counters compare a first, full frame with the
// frames that follow small changes, which is what the terminal receives while idle-ish.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "term/buffer.hpp"
#include "term/byte_sink.hpp"
#include "term/renderer.hpp"
#include "tui/change_stamp.hpp"
#include "tui/frame.hpp"
#include "tui/tui.hpp"

namespace {

using namespace ladderscope;

// Counts what a frame would write to the terminal.
class CountingSink final : public term::ByteSink {
 public:
  Status write(std::string_view bytes) override {
    written += bytes.size();
    return {};
  }
  std::size_t written = 0;
};

std::string clock_text(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "10:%02d:%02d", i / 60 % 60, i % 60);
  return text;
}

tui::TuiState busy_session() {
  tui::TuiState state = tui::make_state("AAPL", 30, true, true);
  state.max_depth = 30;
  store_relaxed(state.connected, true);
  state.market->value.luld_active = true;
  auto& book = state.market->value.book;
  for (int i = 0; i < 30; ++i) {
    for (int m = 0; m < 3; ++m) {
      const std::string maker = std::string(1, static_cast<char>('A' + m)) + "MM";
      book.apply_update({i * 3 + m, maker, Operation::Insert, Side::Bid, 100.00 - i * 0.01,
                         100 + (i * 37 + m * 11) % 900});
      book.apply_update({i * 3 + m, maker, Operation::Insert, Side::Ask, 100.01 + i * 0.01,
                         100 + (i * 53 + m * 7) % 900});
    }
  }
  for (int i = 0; i < 200; ++i)
    state.market->value.trades.push_back({clock_text(i), 100.0 + (i % 7) * 0.01, 100 + i, "ARCA"});
  for (int i = 0; i < 300; ++i)
    state.market->value.price_history.push_back(100.0 + (i * 13 % 17) * 0.01);
  state.market->value.volume = 2'500'000;
  state.market->value.vwap = 100.02;
  state.market->value.limit_up = 105.0;
  state.market->value.limit_down = 95.0;
  state.market->value.company = CompanyInfo{"Acme Corporation", "Technology", "Software"};
  return state;
}

// One level's size changes, as a depth record does.
void change_level(tui::TuiState& state, int tick) {
  std::lock_guard lock(state.market->mutex);
  state.market->value.book.apply_update(
      {0, "AMM", Operation::Update, Side::Bid, 100.00, 200 + tick % 2 * 50});
}

// A new trade arrives, as the trade forwarder folds it in: the price into the chart's
// history and the record into the list, each trimmed from the front.
void new_trade(tui::TuiState& state, int tick) {
  const double price = 100.0 + (tick % 7) * 0.01;
  {
    std::lock_guard lock(state.market->mutex);
    state.market->value.price_history.push_back(price);
    state.market->value.price_history.pop_front();
  }
  std::lock_guard lock(state.market->mutex);
  state.market->value.trades.push_back({clock_text(200 + tick), price, 100 + tick % 50, "ARCA"});
  state.market->value.trades.pop_front();
}

// The newest trade's record corrected in place: one row of the list changes, nothing shifts.
void amend_trade(tui::TuiState& state, int tick) {
  std::lock_guard lock(state.market->mutex);
  state.market->value.trades.back().size = 100 + tick % 2;
}

void draw_frame(tui::FrameBuilder& frame, const tui::TuiState& state, term::Buffer& buffer,
                term::Renderer& renderer) {
  buffer.reset();
  frame.draw(state, tui::Normal{}, buffer);
  (void)renderer.present(buffer);
}

// A frame after a depth change, so the metrics update runs every time.
void BM_BusyFrame(benchmark::State& bench) {
  tui::TuiState state = busy_session();
  tui::FrameBuilder frame;
  term::Buffer buffer(200, 60);
  CountingSink sink;
  term::Renderer renderer(sink);
  int tick = 0;
  for (auto _ : bench) {
    change_level(state, ++tick);
    draw_frame(frame, state, buffer, renderer);
  }
  bench.counters["bytes_per_frame"] = static_cast<double>(renderer.last_frame_bytes());
}
BENCHMARK(BM_BusyFrame)->Unit(benchmark::kMicrosecond);

// One second of moving depth and prints, folded with the history's times.
void busy_second(session::MarketState& market, std::int64_t second) {
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    const int level = static_cast<int>((second * 7 + i * 13) % 30);
    const Side side = i % 2 ? Side::Bid : Side::Ask;
    const double price = side == Side::Bid ? 100.00 - level * 0.01 : 100.01 + level * 0.01;
    const std::int64_t at = second * 1'000'000'000 + i * 40'000'000;
    session::apply(market,
                   DepthUpdate{level * 3, "AMM", Operation::Update, side, price,
                               100 + (second * 31 + i * 17) % 2000},
                   now, at);
    if (i % 7 == 0)
      session::apply(market, TradeUpdate{"10:00:00", price, 100 + i * 300, "ARCA"}, now, at);
  }
}

// The busy frame over a full history (2,000 one-second columns), sent in 24-bit colour, with
// the heatmap in the chart's place or the same frame with the chart. Steady, each frame changes
// one level within the open column; scrolling, each frame folds one more second, so a column
// closes and the whole heatmap moves by one (as it does once an interval) while the trades and
// the chart move too.
void busy_frame_with_history(benchmark::State& bench, bool heatmap, bool scrolling) {
  tui::TuiState state = busy_session();
  std::int64_t second = 0;
  {
    std::lock_guard lock(state.market->mutex);
    for (; second < 2000; ++second) busy_second(state.market->value, second);
  }
  store_relaxed(state.toggles.heatmap, heatmap);
  tui::FrameBuilder frame;
  frame.set_color_depth(term::ColorDepth::TrueColor);
  term::Buffer buffer(200, 60);
  CountingSink sink;
  term::Renderer renderer(sink);
  renderer.set_color_depth(term::ColorDepth::TrueColor);
  int tick = 0;
  for (auto _ : bench) {
    {
      std::lock_guard lock(state.market->mutex);
      if (scrolling)
        busy_second(state.market->value, second++);
      else
        session::apply(
            state.market->value,
            DepthUpdate{0, "AMM", Operation::Update, Side::Bid, 100.00, 200 + ++tick % 2 * 50},
            std::chrono::steady_clock::now(), 1999'500'000'000);
    }
    draw_frame(frame, state, buffer, renderer);
  }
  bench.counters["bytes_per_frame"] = static_cast<double>(renderer.last_frame_bytes());
}
void BM_BusyFrameHeatmap(benchmark::State& bench) {
  busy_frame_with_history(bench, true, false);
}
void BM_BusyFrameHeatmapOff(benchmark::State& bench) {
  busy_frame_with_history(bench, false, false);
}
void BM_BusyFrameHeatmapScrolling(benchmark::State& bench) {
  busy_frame_with_history(bench, true, true);
}
void BM_BusyFrameHeatmapOffScrolling(benchmark::State& bench) {
  busy_frame_with_history(bench, false, true);
}
BENCHMARK(BM_BusyFrameHeatmap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrameHeatmapOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrameHeatmapScrolling)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrameHeatmapOffScrolling)->Unit(benchmark::kMicrosecond);

// The busy frame with every book reading on: cumulative sizes, a level cursor with its
// readout, large orders, size changes fed through the tracker, and a stale title.
void BM_BusyFrameAllReadings(benchmark::State& bench) {
  tui::TuiState state = busy_session();
  store_relaxed(state.toggles.cumulative, true);
  store_relaxed(state.toggles.walls, true);
  store_relaxed(state.toggles.changes, true);
  state.market->value.last_depth_at =
      tui::steady_nanoseconds(std::chrono::steady_clock::now() - std::chrono::seconds(40));
  tui::FrameBuilder frame;
  term::Buffer buffer(200, 60);
  CountingSink sink;
  term::Renderer renderer(sink);
  draw_frame(frame, state, buffer, renderer);
  frame.move_cursor(tui::CursorMove::Down);
  frame.move_cursor(tui::CursorMove::Down);
  int tick = 0;
  for (auto _ : bench) {
    ++tick;
    {
      std::lock_guard lock(state.market->mutex);
      const DepthUpdate update{
          tick % 30 * 3,      "AMM", Operation::Update, Side::Bid, 100.00 - tick % 30 * 0.01,
          200 + tick % 2 * 50};
      state.market->value.size_changes.record(state.market->value.book, update,
                                              std::chrono::steady_clock::now());
      state.market->value.book.apply_update(update);
    }
    draw_frame(frame, state, buffer, renderer);
  }
  bench.counters["bytes_per_frame"] = static_cast<double>(renderer.last_frame_bytes());
}
BENCHMARK(BM_BusyFrameAllReadings)->Unit(benchmark::kMicrosecond);

// A frame with nothing changed, drawn anyway: what the idle loop did ten times a second.
void BM_IdleFrame(benchmark::State& bench) {
  tui::TuiState state = busy_session();
  tui::FrameBuilder frame;
  term::Buffer buffer(200, 60);
  CountingSink sink;
  term::Renderer renderer(sink);
  draw_frame(frame, state, buffer, renderer);
  for (auto _ : bench) draw_frame(frame, state, buffer, renderer);
  bench.counters["bytes_per_frame"] = static_cast<double>(renderer.last_frame_bytes());
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

// A frame with nothing changed as the UI loop now handles it: the change check finds every
// version, flag, the size and the mode as painted last, so the copy, aggregation and painting
// are skipped. (The loop adds one ioctl for the terminal's size.)
void BM_UnchangedFrame(benchmark::State& bench) {
  tui::TuiState state = busy_session();
  tui::FrameBuilder frame;
  tui::RedrawCheck check;
  const tui::Mode mode = tui::Normal{};
  term::Buffer buffer(200, 60);
  CountingSink sink;
  term::Renderer renderer(sink);
  const term::Rect size = buffer.area();
  if (check.needs_frame(state, mode, size)) draw_frame(frame, state, buffer, renderer);
  std::int64_t painted = 0;
  for (auto _ : bench) {
    if (check.needs_frame(state, mode, size)) {
      draw_frame(frame, state, buffer, renderer);
      ++painted;
    }
  }
  bench.counters["frames_painted"] = static_cast<double>(painted);
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

// Bytes of a full first frame against a steady frame after one level's size and one trade
// changed. The trade is a correction of the newest record (one row changes), or a new trade
// (the list and the chart scroll by one), with the chart on or off.
enum class TradeChange { Amended, Arrived, ArrivedChartOff };

void BM_FrameBytes(benchmark::State& bench) {
  const auto change = static_cast<TradeChange>(bench.range(0));
  tui::TuiState state = busy_session();
  store_relaxed(state.show_chart, change != TradeChange::ArrivedChartOff);
  tui::FrameBuilder frame;
  term::Buffer buffer(200, 60);
  CountingSink sink;
  term::Renderer renderer(sink);
  draw_frame(frame, state, buffer, renderer);
  const auto full = static_cast<double>(renderer.last_frame_bytes());
  double steady = 0;
  int tick = 0;
  for (auto _ : bench) {
    ++tick;
    change_level(state, tick);
    if (change == TradeChange::Amended)
      amend_trade(state, tick);
    else
      new_trade(state, tick);
    draw_frame(frame, state, buffer, renderer);
    steady = static_cast<double>(renderer.last_frame_bytes());
  }
  bench.counters["full_bytes"] = full;
  bench.counters["steady_bytes"] = steady;
  bench.counters["steady_percent"] = 100.0 * steady / full;
  const char* labels[] = {"amended trade", "new trade", "new trade, chart off"};
  bench.SetLabel(labels[bench.range(0)]);
}
BENCHMARK(BM_FrameBytes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
