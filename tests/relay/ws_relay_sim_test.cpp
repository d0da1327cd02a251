// The WebSocket relay client against relay-sim: what the client builds must be the simulator's
// own book.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "app/runtime.hpp"
#include "relay/ws_client.hpp"
#include "support/book_dump.hpp"
#include "support/channel_probe.hpp"
#include "support/feed_drain.hpp"
#include "support/relay_sim_process.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Streams ABAT from a simulator started with `faults`, applies every depth record to a book
// until the frozen market has been quiet for a while, and compares it with the simulator's dump.
void expect_book_equals_simulator(std::vector<std::string> faults) {
  const fs::path dump_path =
      fs::temp_directory_path() / ("ladderscope-books-" + std::to_string(::getpid()) + ".json");
  fs::remove(dump_path);
  std::vector<std::string> args{"--seed",         "5",   "--rate",      "400",
                                "--market-steps", "300", "--book-dump", dump_path.string()};
  args.insert(args.end(), faults.begin(), faults.end());
  testing::RelaySim sim(args);
  Runtime runtime(2);
  auto [shutdown_tx, shutdown_rx] = async::make_watch<bool>(runtime.executor(), false);
  auto feed = ws_client::subscribe(
      runtime.executor(), "ws://127.0.0.1:" + std::to_string(sim.port()) + "/api/ws/l2", "ABAT",
      std::nullopt, false, shutdown_rx, {.reconnect_delay = 100ms});

  testing::drain_all_but_depth(runtime.executor(), feed);

  L2Book book("ABAT");
  std::size_t applied = 0;
  for (;;) {
    auto next = testing::next_item(runtime.executor(), feed.depth, 1500ms);
    if (!next) break;
    ASSERT_TRUE(*next) << "the feed ended";
    book.apply_update(std::move(**next));
    ++applied;
  }
  ASSERT_GT(applied, 20u);

  sim.signal(SIGUSR1);
  testing::expect_book_equals_dump(book, testing::read_dump(dump_path));
  shutdown_tx.send(true);
  fs::remove(dump_path);
}

TEST(WsClientAgainstRelaySim, TheBookEqualsTheSimulatorsOnceTheMarketSettles) {
  expect_book_equals_simulator({});
}

// Every connection is cut after 100 envelopes: rows deleted while the client was away must not
// survive the next snapshot.
TEST(WsClientAgainstRelaySim, ReconnectsAfterDropsAndEndsWithTheSimulatorsBook) {
  expect_book_equals_simulator({"--drop-after", "100"});
}

}  // namespace
}  // namespace ladderscope
