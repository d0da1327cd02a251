// Flood run: relay-sim sends N envelopes back to back over loopback ws in a mix of kinds; the
// WebSocket client decodes them and tasks fold them in as the session's forwarders do: depth into
// a book, each print's aggressor read from that book, RT volume into two values.
//
//   relay_flood [N] [--mix depth=0.8,trade=0.15,rt_volume=0.05] [--snapshot-every 10000]
//               [--runs 3] [--port P] [--record FILE]
//
// With --port the flood comes from a relay-sim already running on loopback port P with the same
// flood settings (each subscription gets its own flood); otherwise one is started per run.
//
// Prints, per run, envelopes per second from the first record to the one that completes N
// envelopes (a snapshot counts once, by its top bid row) and the CPU time spent meanwhile, then
// the median and range over the runs and the process's peak RSS. With --record, every batch is
// also handed to a recorder first, as the program's --record does (one file per run).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/runtime.hpp"
#include "bench_test_paths.hpp"
#include "market/tape.hpp"
#include "record/recorder.hpp"
#include "relay/ws_client.hpp"
#include "support/feed_drain.hpp"
#include "support/relay_sim_process.hpp"

namespace {

using namespace ladderscope;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct Settings {
  long envelopes = 1'000'000;
  std::string mix = "depth=0.8,trade=0.15,rt_volume=0.05";
  long snapshot_every = 10'000;
  int runs = 1;
  unsigned short port = 0;  // 0: start a relay-sim per run
  std::string record_file;  // empty: no recording
};

// User and system time of the whole process so far, every thread included.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts envelopes across the tasks and notes when the first and the N-th arrived.
struct Tally {
  explicit Tally(long target) : target(target) {}
  void add(long count) {
    const long before = seen.fetch_add(count);
    if (before == 0) {
      first = Clock::now();
      cpu_at_first = cpu_seconds();
    }
    if (before < target && before + count >= target) {
      last = Clock::now();
      cpu_at_last = cpu_seconds();
      done.set_value();
    }
  }
  const long target;
  std::atomic<long> seen{0};
  Clock::time_point first;
  Clock::time_point last;
  double cpu_at_first = 0;
  double cpu_at_last = 0;
  std::promise<void> done;
};

// What is buffered in one go, waiting only when the channel is empty, as the session does.
template <class T, class Apply>
asio::awaitable<void> fold(async::Receiver<T> records, Apply apply) {
  std::deque<T> batch;
  for (;;) {
    if (!records.try_receive_all(batch)) {
      auto record = co_await records.receive();
      if (!record) co_return;
      batch.push_back(std::move(*record));
    }
    apply(batch);
    batch.clear();
  }
}

struct Book {
  std::mutex mutex;
  L2Book book{"FLOOD"};
};

double run_once(const Settings& settings) {
  std::optional<testing::RelaySim> sim;
  if (settings.port == 0) {
    sim.emplace(std::vector<std::string>{
        "--host", "127.0.0.1", "--seed", "1", "--rate", "1", "--market-steps", "1", "--flood",
        std::to_string(settings.envelopes), "--flood-mix", settings.mix, "--flood-snapshot-every",
        std::to_string(settings.snapshot_every)});
  }
  const unsigned short port = sim ? sim->port() : settings.port;
  Tally tally(settings.envelopes);
  Book book;
  std::shared_ptr<const record::Tap> tap;
  if (!settings.record_file.empty()) {
    auto recorder = record::Recorder::start(
        settings.record_file, record::header_now("relay_flood", "ws"),
        [](const std::string& warning) { std::fprintf(stderr, "%s\n", warning.c_str()); });
    if (!recorder) {
      std::fprintf(stderr, "relay_flood: %s\n", recorder.error().describe().c_str());
      std::exit(1);
    }
    tap = std::make_shared<const record::Tap>(*recorder, "FLOOD", "ws");
  }
  {
    Runtime runtime(2);
    // Everything on one worker, as a session of the viewer runs.
    const auto executor = runtime.executor();
    auto [shutdown_tx, shutdown_rx] = async::make_watch<bool>(executor, false);
    auto feed =
        ws_client::subscribe(executor, "ws://127.0.0.1:" + std::to_string(port) + "/api/ws/l2",
                             "FLOOD", std::nullopt, false, shutdown_rx);
    testing::drain(executor, std::move(feed.company));
    testing::drain(executor, std::move(feed.depth_status));
    testing::drain(executor, std::move(feed.band));
    asio::co_spawn(executor,
                   fold(std::move(feed.depth),
                        [&](std::deque<DepthUpdate>& batch) {
                          if (tap) tap->put_all(batch);
                          long envelopes = 0;
                          {
                            std::lock_guard lock(book.mutex);
                            for (const DepthUpdate& update : batch) {
                              const bool snapshot_top = update.operation == Operation::Insert &&
                                                        update.side == Side::Bid &&
                                                        update.position == 0;
                              if (update.operation == Operation::Update || snapshot_top)
                                ++envelopes;
                              book.book.apply_update(update);
                            }
                          }
                          tally.add(envelopes);
                        }),
                   asio::detached);
    std::int64_t delta = 0;
    asio::co_spawn(executor,
                   fold(std::move(feed.trades),
                        [&](std::deque<TradeUpdate>& batch) {
                          if (tap) tap->put_all(batch);
                          for (TradeUpdate& trade : batch) {
                            std::lock_guard lock(book.mutex);
                            trade.aggressor = aggressor_of(trade.price, book.book.best_bid(),
                                                           book.book.best_ask());
                            delta = add_to_delta(delta, trade.aggressor, trade.size);
                          }
                          tally.add(static_cast<long>(batch.size()));
                        }),
                   asio::detached);
    double volume = 0;
    asio::co_spawn(executor,
                   fold(std::move(feed.rt_volume),
                        [&](std::deque<RtVolumeUpdate>& batch) {
                          if (tap) tap->put_all(batch);
                          volume = batch.back().volume;
                          tally.add(static_cast<long>(batch.size()));
                        }),
                   asio::detached);
    if (tally.done.get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      std::fprintf(stderr, "relay_flood: only %ld of %ld envelopes arrived\n", tally.seen.load(),
                   settings.envelopes);
      std::exit(1);
    }
    shutdown_tx.send(true);
  }
  const double seconds = std::chrono::duration<double>(tally.last - tally.first).count();
  const double rate = static_cast<double>(settings.envelopes) / seconds;
  // CPU time tells the cost apart from a busy machine's waits.
  const double cpu = tally.cpu_at_last - tally.cpu_at_first;
  std::printf("run: %ld envelopes in %.3f s: %.0f envelopes/s; CPU %.3f s, %.0f per CPU second\n",
              settings.envelopes, seconds, rate, cpu,
              static_cast<double>(settings.envelopes) / cpu);
  std::fflush(stdout);
  return rate;
}

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--mix" && has_value) {
      settings.mix = argv[++i];
    } else if (arg == "--snapshot-every" && has_value) {
      settings.snapshot_every = std::atol(argv[++i]);
    } else if (arg == "--port" && has_value) {
      settings.port = static_cast<unsigned short>(std::atoi(argv[++i]));
    } else if (arg == "--record" && has_value) {
      settings.record_file = argv[++i];
    } else if (arg == "--runs" && has_value) {
      settings.runs = std::max(1, std::atoi(argv[++i]));
    } else {
      settings.envelopes = std::atol(argv[i]);
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  bench::use_built_test_paths();
  const Settings settings = parse(argc, argv);
  std::vector<double> rates;
  for (int run = 0; run < settings.runs; ++run) rates.push_back(run_once(settings));
  std::sort(rates.begin(), rates.end());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "program: median %.0f envelopes/s (range %.0f-%.0f, %d runs, mix %s, snapshot "
      "every %ld); peak RSS %ld KiB\n",
      rates[rates.size() / 2], rates.front(), rates.back(), settings.runs, settings.mix.c_str(),
      settings.snapshot_every, usage.ru_maxrss);
  return 0;
}
