// The read stopper: what ends a relay client's pending read, and when it never acts.
#include "relay/read_stopper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ladderscope::relay {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Why = ReadStopper::Why;

struct Reading {
  asio::io_context io;
  std::vector<Why> stops;  // each call of the client's stop
  ReadStopper::Stop stop() {
    return [this](Why why) -> asio::awaitable<void> {
      stops.push_back(why);
      co_return;
    };
  }
  // Runs `io` until nothing is left, at most a few seconds of handlers.
  void run() { io.run_for(5s); }
};

TEST(ReadStopper, ShutdownOrTheClientsConditionStopsTheReadOnce) {
  {
    Reading run;
    auto [shutdown_tx, shutdown_rx] = async::make_watch(run.io.get_executor(), false);
    std::optional<ReadStopper> stopper(std::in_place, run.io.get_executor(), shutdown_rx,
                                       run.stop());
    asio::post(run.io, [&, tx = &shutdown_tx] {
      tx->send(true);
      tx->send(false);
      tx->send(true);
    });
    run.run();
    EXPECT_EQ(run.stops, std::vector<Why>{Why::shutdown});
    EXPECT_EQ(stopper->why(), Why::shutdown);
  }
  {
    Reading run;
    auto [shutdown_tx, shutdown_rx] = async::make_watch(run.io.get_executor(), false);
    int looks = 0;
    ReadStopper stopper(run.io.get_executor(), shutdown_rx, run.stop(),
                        {.holds = [&] { return ++looks == 3; }, .look_every = 1ms});
    run.run();
    EXPECT_EQ(run.stops, std::vector<Why>{Why::condition});
    EXPECT_EQ(looks, 3);
    EXPECT_EQ(stopper.why(), Why::condition);
  }
}

TEST(ReadStopper, NeverActsOnceTheReadLoopIsOverOrTheWatchHasClosed) {
  {
    // The loop ended first: a later shutdown is not its business.
    Reading run;
    auto [shutdown_tx, shutdown_rx] = async::make_watch(run.io.get_executor(), false);
    std::optional<ReadStopper> stopper(std::in_place, run.io.get_executor(), shutdown_rx,
                                       run.stop());
    asio::post(run.io, [&, tx = &shutdown_tx] {
      stopper.reset();
      tx->send(true);
    });
    run.run();
    EXPECT_TRUE(run.stops.empty());
  }
  {
    // A closed watch says nothing more: the watcher ends rather than spin, and `run` returns.
    Reading run;
    std::optional<ReadStopper> stopper;
    {
      auto [shutdown_tx, shutdown_rx] = async::make_watch(run.io.get_executor(), false);
      stopper.emplace(run.io.get_executor(), shutdown_rx, run.stop());
    }
    run.run();
    EXPECT_TRUE(run.stops.empty());
    EXPECT_EQ(stopper->why(), Why::none);
    EXPECT_TRUE(run.io.stopped()) << "nothing left to run";
  }
}

}  // namespace
}  // namespace ladderscope::relay
