#include "app/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "async/channel.hpp"
#include "async/watch.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ladderscope::Runtime;

std::thread::id thread_of(const Runtime::Executor& executor) {
  auto id = asio::post(executor, asio::use_future([] { return std::this_thread::get_id(); }));
  EXPECT_EQ(id.wait_for(30s), std::future_status::ready);
  return id.get();
}

// A session spawns everything on the executor it took, so its reader and forwarders hand each
// other records on one thread; the next session takes the next worker.
TEST(Runtime, AnExecutorKeepsItsTasksOnOneWorkerAndTheWorkersTakeTurns) {
  Runtime runtime(2);
  const auto first = runtime.executor();
  const auto second = runtime.executor();
  const auto third = runtime.executor();

  const std::thread::id worker = thread_of(first);
  EXPECT_NE(worker, std::this_thread::get_id());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(thread_of(first), worker);
  EXPECT_NE(thread_of(second), worker);
  EXPECT_EQ(thread_of(third), worker);
}

// Tasks left suspended on one worker while holding the channels and watches of another: stopping
// the runtime must free them all, whichever loop is torn down first.
TEST(Runtime, StoppingFreesTasksParkedAcrossWorkers) {
  auto frames = std::make_shared<int>(0);
  {
    Runtime runtime(2);
    const auto a = runtime.executor();
    const auto b = runtime.executor();
    auto [items_tx, items_rx] = ladderscope::async::make_channel<int>(a, 1);
    auto [stop_tx, stop_rx] = ladderscope::async::make_watch<bool>(b, false);

    std::promise<void> both_parked;
    auto parked = std::make_shared<std::atomic<int>>(0);
    const auto park = [&both_parked, parked] {
      if (++*parked == 2) both_parked.set_value();
    };
    // On b, parked in receive() on a's channel; also holds b's watch sender.
    asio::co_spawn(
        b,
        [rx = std::move(items_rx), stop = std::move(stop_tx), frames,
         park]() mutable -> asio::awaitable<void> {
          asio::post(co_await asio::this_coro::executor, park);
          co_await rx.receive();
        },
        asio::detached);
    // On a, parked in changed() on b's watch; also holds a's channel sender.
    asio::co_spawn(
        a,
        [tx = std::move(items_tx), stop = std::move(stop_rx), frames,
         park]() mutable -> asio::awaitable<void> {
          asio::post(co_await asio::this_coro::executor, park);
          co_await stop.changed();
        },
        asio::detached);
    // Each worker runs its post only once the task that made it has parked and given way.
    ASSERT_EQ(both_parked.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(frames.use_count(), 3);
  }
  EXPECT_EQ(frames.use_count(), 1) << "a suspended task was not freed";
}

}  // namespace
