// Flood run: relay-sim sends N depth envelopes back to back over loopback ws; the WebSocket
// client decodes them and a task applies them to a book.
//
//   relay_flood [N] [RECORD_FILE]     (default 1,000,000; with a file, every batch is also
//                                      handed to a recorder first, as --record does)
//
// Prints envelopes per second (first to last depth record) and the process's peak RSS.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "app/runtime.hpp"
#include "support/feed_drain.hpp"
#include "support/relay_sim_process.hpp"
#include "record/recorder.hpp"
#include "relay/ws_client.hpp"

namespace {

using namespace ladderscope;
namespace asio = boost::asio;

}  // namespace

int main(int argc, char** argv) {
  const long flood = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  std::shared_ptr<const record::Tap> tap;
  if (argc > 2) {
    auto recorder = record::Recorder::start(argv[2], record::header_now("bench", "ws"),
                                            [](const std::string& warning) {
                                              std::fprintf(stderr, "%s\n", warning.c_str());
                                            });
    if (!recorder) {
      std::fprintf(stderr, "%s\n", recorder.error().describe().c_str());
      return 1;
    }
    tap = std::make_shared<const record::Tap>(*recorder, "FLOOD", "ws");
  }
  testing::RelaySim sim({"--host", "127.0.0.1", "--seed", "1", "--rate", "1", "--market-steps", "1",
                         "--flood", std::to_string(flood)});
  Runtime runtime(2);
  auto [shutdown_tx, shutdown_rx] = async::make_watch<bool>(runtime.executor(), false);
  auto feed = ws_client::subscribe(runtime.executor(),
                                   "ws://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/l2",
                                   "FLOOD", std::nullopt, false, shutdown_rx);
  testing::drain_all_but_depth(runtime.executor(), feed);

  // The book is applied by a task of its own; with two workers the reader and the applier
  // run on different cores whenever both have work.
  L2Book book("FLOOD");
  long applied = 0;
  std::chrono::steady_clock::time_point first;
  auto done = asio::co_spawn(
      runtime.executor(),
      [&, depth = std::move(feed.depth)]() mutable -> asio::awaitable<void> {
        // As the session's forwarder does: what is buffered in one go, waiting only when
        // the channel is empty.
        std::deque<DepthUpdate> batch;
        while (applied < flood) {
          if (!depth.try_receive_all(batch)) {
            auto update = co_await depth.receive();
            if (!update) co_return;
            batch.push_back(std::move(*update));
          }
          if (applied == 0) first = std::chrono::steady_clock::now();
          if (tap) tap->put_all(batch);
          for (const DepthUpdate& update : batch) book.apply_update(update);
          applied += static_cast<long>(batch.size());
          batch.clear();
        }
      },
      asio::use_future);
  done.get();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  shutdown_tx.send(true);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld depth envelopes in %.2f s: %.0f envelopes/s; peak RSS %ld KiB\n", applied,
              seconds, static_cast<double>(applied) / seconds, usage.ru_maxrss);
  return applied >= flood ? 0 : 1;
}
