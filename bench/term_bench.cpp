// Cost of a frame in the terminal layer: painting widgets into a 200 x 60 buffer, encoding a
// full frame and a one-cell change, and decoding typed keys. The byte counts are reported as
// counters, so a change that makes frames bigger shows next to one that makes them slower.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "term/block.hpp"
#include "term/frame_encoder.hpp"
#include "term/key_decoder.hpp"
#include "term/layout.hpp"
#include "term/line_chart.hpp"
#include "term/paragraph.hpp"

namespace {

using namespace ladderscope::term;

// A screen shaped like the application's: a ladder of coloured rows on the left, a price
// chart and a list on the right.
void paint(Buffer& frame, int tick) {
  const auto columns =
      split_columns(frame.area(), {Constraint::percentage(65), Constraint::percentage(35)});
  const auto right =
      split_rows(columns[1], {Constraint::percentage(50), Constraint::percentage(50)});
  std::vector<Line> rows;
  for (int i = 0; i < 56; ++i) {
    rows.push_back(Line{
        Span("  " + std::to_string(1000 + i * 7 + tick), fg(Color::Green)),
        Span("   ██████    ", fg(Color::Green)),
        Span(std::to_string(150 + i) + ".25", fg(Color::White)), Span(" │ ", fg(Color::Gray)),
        Span(std::to_string(151 + i) + ".50", fg(Color::White)),
        Span(" ████       ", fg(Color::Red)), Span(std::to_string(900 + i * 3), fg(Color::Red))});
  }
  const Block panel =
      Block().title(Line(" AAPL L2 Book ", bold(Color::White))).border_style(fg(Color::Gray));
  panel.render(columns[0], frame);
  Paragraph{rows}.render(Block::inner(columns[0]), frame);
  std::vector<Point> prices;
  for (int i = 0; i < 300; ++i) prices.push_back({double(i), 150 + (i * 37 + tick) % 11 * 0.1});
  Block().title(" Price ").render(right[0], frame);
  LineChart()
      .points(std::move(prices))
      .x_axis(Axis(0, 299))
      .y_axis(Axis(149.9, 151.1).labels({Span("149.95"), Span("151.05")}))
      .style(fg(Color::Cyan))
      .render(Block::inner(right[0]), frame);
  Block().title(" T&S ").render(right[1], frame);
}

void BM_PaintFrame(benchmark::State& state) {
  Buffer frame(200, 60);
  int tick = 0;
  for (auto _ : state) {
    frame.reset();
    paint(frame, ++tick);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_PaintFrame);

void BM_EncodeFullFrame(benchmark::State& state) {
  Buffer frame(200, 60);
  paint(frame, 0);
  FrameEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    encoder.invalidate();
    bytes = encoder.encode(frame).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeFullFrame);

void BM_EncodeOneCellChange(benchmark::State& state) {
  Buffer frame(200, 60);
  paint(frame, 0);
  FrameEncoder encoder;
  encoder.encode(frame);
  std::size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    frame.set_string(100, 30, (flip = !flip) ? "7" : "8", fg(Color::Red));
    bytes = encoder.encode(frame).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeOneCellChange);

void BM_EncodeTickingFrame(benchmark::State& state) {
  Buffer frame(200, 60);
  FrameEncoder encoder;
  int tick = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    frame.reset();
    paint(frame, ++tick);
    bytes = encoder.encode(frame).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeTickingFrame);

void BM_DecodeKeys(benchmark::State& state) {
  const std::string typed = "brk.b\x7f\x7f\r\x1b[A\x1b[B\x1b[<0;10;10M\x1b[Z\x03é";
  KeyDecoder decoder;
  const auto now = KeyDecoder::Clock::time_point{};
  for (auto _ : state) benchmark::DoNotOptimize(decoder.feed(typed, now));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * typed.size()));
}
BENCHMARK(BM_DecodeKeys);

}  // namespace

BENCHMARK_MAIN();
