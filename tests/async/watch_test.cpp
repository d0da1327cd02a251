#include "async/watch.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using ladderscope::async::make_channel;
using ladderscope::async::make_watch;
using ladderscope::async::WatchReceiver;
using ladderscope::async::WatchSender;

// Only a guard against hangs: no test relies on timing to pass.
constexpr auto kHangGuard = 30s;

template <class T>
T await_future(std::future<T>& future) {
  if (future.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "hang guard expired";
    std::abort();  // the pool cannot be joined with coroutines stuck: give up loudly
  }
  return future.get();
}

// A single-threaded context on which a test starts changed() calls and looks at their outcome
// after running every ready handler: pending, true or false.
class WatchTest : public testing::Test {
 protected:
  struct Outcome {
    bool done = false;
    bool changed = false;
    std::exception_ptr error;
  };

  // Starts rx.changed(); the Outcome fills in as the context runs.
  std::shared_ptr<Outcome> start_changed(WatchReceiver<int>& rx) {
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(io_, rx.changed(), [outcome](std::exception_ptr error, bool changed) {
      *outcome = {true, changed, error};
    });
    return outcome;
  }

  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
};

// ---------------------------------------------------------------------------------------------
// Change detection

TEST_F(WatchTest, ChangedWakesOnSendAndThenWaitsForTheNextOne) {
  auto [tx, rx] = make_watch(io_.get_executor(), 0);
  auto first = start_changed(rx);
  settle();
  ASSERT_FALSE(first->done) << "nothing newer than the initial value yet";

  EXPECT_TRUE(tx.send(1));
  settle();
  ASSERT_TRUE(first->done);
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(rx.peek(), 1);

  auto second = start_changed(rx);
  settle();
  EXPECT_FALSE(second->done) << "the change was marked seen";
  tx.send(2);
  settle();
  EXPECT_TRUE(second->done && second->changed);
  EXPECT_EQ(rx.get(), 2);
}

// Whether a read marks the value seen decides if a following changed() waits.
struct ReadCase {
  const char* name;
  int (*read)(WatchReceiver<int>&);
  bool changed_returns_at_once;
};

class WatchRead : public WatchTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(WatchRead, DecidesWhetherChangedStillReports) {
  auto [tx, rx] = make_watch(io_.get_executor(), 0);
  tx.send(5);
  EXPECT_EQ(GetParam().read(rx), 5);
  auto outcome = start_changed(rx);
  settle();
  EXPECT_EQ(outcome->done, GetParam().changed_returns_at_once);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, WatchRead,
    testing::Values(ReadCase{"get", [](WatchReceiver<int>& rx) { return rx.get(); }, false},
                    ReadCase{"peek", [](WatchReceiver<int>& rx) { return rx.peek(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Setting a value equal to the current one is no change: a shutdown flag set twice signals once.
TEST_F(WatchTest, EqualValueDoesNotWake) {
  auto [tx, rx] = make_watch(io_.get_executor(), false);
  auto flag = std::make_shared<Outcome>();
  asio::co_spawn(io_, rx.changed(), [flag](std::exception_ptr e, bool changed) {
    *flag = {true, changed, e};
  });
  settle();

  EXPECT_TRUE(tx.send(false)) << "send still reports that a receiver exists";
  settle();
  EXPECT_FALSE(flag->done);

  tx.send(true);
  tx.send(true);
  settle();
  EXPECT_TRUE(flag->done && flag->changed);
  EXPECT_TRUE(rx.get());
}

TEST_F(WatchTest, CopiesTrackWhatTheyHaveSeenSeparately) {
  auto [tx, rx] = make_watch(io_.get_executor(), 0);
  tx.send(1);
  WatchReceiver<int> copy = rx;
  EXPECT_EQ(rx.get(), 1);  // marks only rx

  auto on_rx = start_changed(rx);
  auto on_copy = start_changed(copy);
  settle();
  EXPECT_FALSE(on_rx->done);
  EXPECT_TRUE(on_copy->done && on_copy->changed);
}

// ---------------------------------------------------------------------------------------------
// Closing and receiver bookkeeping

TEST_F(WatchTest, DroppingTheSenderWakesEveryWaiterWithFalse) {
  auto [tx, rx] = make_watch(io_.get_executor(), 0);
  std::vector<WatchReceiver<int>> receivers(3, rx);
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (auto& receiver : receivers) outcomes.push_back(start_changed(receiver));
  settle();

  { [[maybe_unused]] auto closing = std::move(tx); }
  settle();
  for (const auto& outcome : outcomes) {
    EXPECT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->changed);
  }
}

TEST_F(WatchTest, ChangeSentBeforeClosingIsStillReported) {
  auto [tx, rx] = make_watch(io_.get_executor(), 0);
  tx.send(9);
  { [[maybe_unused]] auto closing = std::move(tx); }

  auto first = start_changed(rx);
  settle();
  EXPECT_TRUE(first->done && first->changed);
  EXPECT_EQ(rx.get(), 9);
  for (int i = 0; i < 2; ++i) {
    auto after = start_changed(rx);
    settle();
    EXPECT_TRUE(after->done);
    EXPECT_FALSE(after->changed) << "closed and nothing new: false, at once, every time";
  }
}

TEST_F(WatchTest, SendWithoutReceiversReturnsFalseButKeepsTheValue) {
  auto [tx, rx] = make_watch(io_.get_executor(), 0);
  EXPECT_EQ(tx.receiver_count(), 1u);
  {
    WatchReceiver<int> copy = rx;
    WatchReceiver<int> moved = std::move(copy);
    EXPECT_EQ(tx.receiver_count(), 2u);
  }
  EXPECT_EQ(tx.receiver_count(), 1u);
  { [[maybe_unused]] auto last = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);

  EXPECT_FALSE(tx.send(5));
  auto late = tx.subscribe();
  EXPECT_EQ(late.peek(), 5);
  EXPECT_TRUE(tx.send(6));
}

// ---------------------------------------------------------------------------------------------
// Cancellation safety

// A cancelled changed() must finish at once and mark nothing seen, whether it was cancelled
// while still waiting or just after a send woke it (before it could resume).
class WatchCancel : public WatchTest, public testing::WithParamInterface<bool> {};

TEST_P(WatchCancel, CancelledChangedLeavesTheChangeForTheNextCall) {
  const bool send_before_cancel = GetParam();
  auto [tx, rx] = make_watch(io_.get_executor(), 0);
  asio::cancellation_signal cancel;
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(
      io_, rx.changed(),
      asio::bind_cancellation_slot(cancel.slot(), [outcome](std::exception_ptr e, bool c) {
        *outcome = {true, c, e};
      }));
  settle();
  asio::post(io_, [&] {
    if (send_before_cancel) tx.send(1);  // wakes the parked changed(), which has not resumed yet
    cancel.emit(asio::cancellation_type::terminal);
  });
  settle();
  ASSERT_TRUE(outcome->done) << "a cancelled changed() must complete";
  EXPECT_TRUE(outcome->error) << "the cancelled call must fail, not report";

  if (!send_before_cancel) tx.send(1);
  auto next = start_changed(rx);
  settle();
  EXPECT_TRUE(next->done && next->changed);
}

INSTANTIATE_TEST_SUITE_P(SendFirst, WatchCancel, testing::Bool());

// A watcher races changed() against a timer that expires at once, on a strand of a pool, while
// the sender only moves on once the watcher has seen each value. A single missed wake-up
// leaves both waiting forever. The sender pauses before every other send, so that the timer
// often wins while changed() waits.
class WatchRace : public testing::TestWithParam<int> {};

TEST_P(WatchRace, ChangedRacedWithZeroTimerMissesNoWakeUp) {
  constexpr int kRounds = 2'000;
  asio::thread_pool pool(GetParam());
  auto [value_tx, value_rx] = make_watch(pool.get_executor(), 0);
  auto [ack_tx, ack_rx] = make_watch(pool.get_executor(), 0);

  auto watcher = asio::co_spawn(
      asio::make_strand(pool),
      [rx = value_rx, ack = std::move(ack_tx)]() mutable -> asio::awaitable<int> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        int timer_wins = 0;
        for (;;) {
          timer.expires_after(0us);
          auto winner = co_await (rx.changed() || timer.async_wait(asio::use_awaitable));
          if (winner.index() == 1) {
            ++timer_wins;
            continue;
          }
          if (!std::get<0>(winner)) co_return timer_wins;  // closed
          ack.send(rx.peek());
        }
      },
      asio::use_future);

  auto sender = asio::co_spawn(
      pool,
      [tx = std::move(value_tx), ack = ack_rx]() mutable -> asio::awaitable<void> {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int round = 1; round <= kRounds; ++round) {
          if (round % 2 == 0) {
            pause.expires_after(20us);
            co_await pause.async_wait(asio::use_awaitable);
          }
          tx.send(round);
          while (ack.get() < round) {
            if (!co_await ack.changed()) co_return;
          }
        }
      },
      asio::use_future);

  await_future(sender);
  const int timer_wins = await_future(watcher);
  RecordProperty("timer_wins", timer_wins);
  EXPECT_GT(timer_wins, 0) << "the timer never won: the race only ever went one way";
  EXPECT_EQ(ack_rx.peek(), kRounds);
  pool.join();
}

INSTANTIATE_TEST_SUITE_P(Threads, WatchRace, testing::Values(1, 4));

// The main use: a consumer stops on a shutdown flag it races with its channel receive.
TEST(WatchShutdown, StopsAConsumerRacingItsChannel) {
  asio::thread_pool pool(2);
  auto [stop_tx, stop_rx] = make_watch(pool.get_executor(), false);
  auto [items_tx, items_rx] = make_channel<int>(pool.get_executor(), 4);

  auto consumer = asio::co_spawn(
      asio::make_strand(pool),
      [stop = stop_rx, rx = std::move(items_rx)]() mutable -> asio::awaitable<int> {
        int received = 0;
        for (;;) {
          auto event = co_await (stop.changed() || rx.receive());
          if (event.index() == 0) co_return received;
          if (!std::get<1>(event)) co_return -1;  // the channel must not end first
          ++received;
        }
      },
      asio::use_future);

  auto producer = asio::co_spawn(
      pool,
      [tx = items_tx]() -> asio::awaitable<void> {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(co_await tx.send(i));
      },
      asio::use_future);
  await_future(producer);

  stop_tx.send(true);
  const int received = await_future(consumer);
  // Every send has gone through, so all but what the channel holds had been received before
  // the flag; the consumer then stops whether or not items are left.
  EXPECT_GE(received, 100 - 4);
  EXPECT_LE(received, 100);
  pool.join();
  EXPECT_TRUE(items_tx.is_closed()) << "the consumer's receiver is gone";
}

// ---------------------------------------------------------------------------------------------
// Lifetime

struct Counted {
  static inline std::atomic<int> live = 0;
  explicit Counted(int value) : value(value) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
  bool operator==(const Counted& other) const { return value == other.value; }
  int value;
};

// The watch's only handles live in coroutines parked in it: destroying the context must free
// them, the watch and its value.
TEST(WatchLifetime, ContextDestroyedWithWaitersParked) {
  ASSERT_EQ(Counted::live, 0);
  {
    asio::io_context io;
    auto [tx, rx] = make_watch(io.get_executor(), Counted(1));
    asio::co_spawn(
        io,
        [rx = rx, tx = std::move(tx)]() mutable -> asio::awaitable<void> { co_await rx.changed(); },
        asio::detached);
    for (int i = 0; i < 2; ++i) {
      asio::co_spawn(
          io, [rx = rx]() mutable -> asio::awaitable<void> { co_await rx.changed(); },
          asio::detached);
    }
    { [[maybe_unused]] auto drop = std::move(rx); }
    io.poll();
    EXPECT_GT(Counted::live, 0);
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
