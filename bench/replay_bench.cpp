// Replay at max speed: a recording's depth records read back (decompressed, decoded) and
// applied to a book, as fast as they come.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "market/book.hpp"
#include "record/recording_file.hpp"

namespace {

using namespace ladderscope;
using namespace ladderscope::record;

constexpr int records = 1'000'000;

// A busy book's stream: 20 rows a side, a few makers, prices moving by the cent.
const std::string& recording() {
  // The static is filled in on the first call only, so later calls get the same path without
  // writing the recording again.
  static const std::string path = [] {
    // The process id in the name keeps benchmark processes running side by side from writing to
    // one file.
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("replay_bench_" + std::to_string(::getpid()) + ".lsr"))
                                 .string();
    auto writer = FileWriter::create(file, Header{.program = "bench", .source = "ws"});
    if (!writer) std::abort();
    (void)writer->write(SegmentStart{0, "BENCH", "ws"});
    const char* makers[] = {"ARCA", "NSDQ", "EDGX", "BATS", ""};
    for (int i = 0; i < records; ++i) {
      // For example, i = 21 gives position 1, maker NSDQ, a Delete (21 is a multiple of 7), the
      // ask side, price 10.05 + 0.01 = 10.06 and size 100 * 22 = 2200.
      DepthUpdate update{i % 20,
                         makers[i % 5],
                         i % 7 == 0 ? Operation::Delete : Operation::Update,
                         i % 2 == 0 ? Side::Bid : Side::Ask,
                         (i % 2 == 0 ? 10.00 : 10.05) + (i % 20) * 0.01 * (i % 2 == 0 ? -1 : 1),
                         100 * (1 + i % 37)};
      (void)writer->write(Entry{static_cast<std::int64_t>(i) * 500'000, std::move(update)});
    }
    if (!writer->finish()) std::abort();
    std::atexit([] { std::filesystem::remove(recording()); });
    return file;
  }();
  return path;
}

void BM_ReplayDepthIntoBook(benchmark::State& state) {
  // Fetched ahead of the timed loop, so that generating the recording doesn't count towards the
  // replay time.
  const std::string& path = recording();
  std::int64_t applied = 0;
  for (auto _ : state) {
    // Opening the file is part of each timed pass, and every pass starts with a new book.
    auto reader = FileReader::open(path);
    if (!reader) std::abort();
    L2Book book("BENCH");
    for (;;) {
      auto item = reader->next();
      if (!item || !*item) break;
      // Items other than depth entries, such as the segment start, are read but neither applied
      // nor counted.
      if (auto* entry = std::get_if<Entry>(&**item)) {
        if (auto* depth = std::get_if<DepthUpdate>(&entry->record)) {
          book.apply_update(std::move(*depth));
          ++applied;
        }
      }
    }
    benchmark::DoNotOptimize(book.update_count());
  }
  // The count runs over all iterations, so the reported rate is depth records per second, not
  // passes.
  state.SetItemsProcessed(applied);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ReplayDepthIntoBook)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
