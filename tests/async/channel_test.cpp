#include "async/channel.hpp"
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using ladderscope::async::make_channel;
using ladderscope::async::make_watch;
using ladderscope::async::Receiver;
using ladderscope::async::Sender;

// Only a guard against hangs: no test relies on timing to pass.
constexpr auto kHangGuard = 30s;

// Runs every ready handler; coroutines parked in a channel stay parked.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

void rethrow(std::exception_ptr error) {
  if (error) std::rethrow_exception(error);
}

// Waits for a coroutine spawned with use_future; a hang fails the test instead of blocking it.
template <class T>
T await_future(std::future<T>& future) {
  if (future.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "hang guard expired";
    std::abort();  // the pool cannot be joined with coroutines stuck: give up loudly
  }
  return future.get();
}

// Items tagged with their producer, so that per-producer order can be checked.
struct Tagged {
  int producer;
  int sequence;
};

asio::awaitable<void> produce(Sender<Tagged> tx, int producer, int count) {
  for (int i = 0; i < count; ++i) {
    if (!co_await tx.send(Tagged{producer, i})) throw std::runtime_error("receiver gone too early");
  }
}

// Checks that every producer's items arrive complete and in order.
class OrderCheck {
 public:
  void record(const Tagged& item) {
    int& next = next_[item.producer];
    if (item.sequence != next) {
      ADD_FAILURE() << "producer " << item.producer << ": got " << item.sequence << ", expected "
                    << next;
    }
    next = item.sequence + 1;
    ++total_;
  }
  int total() const { return total_; }
  int received_from(int producer) const {
    auto it = next_.find(producer);
    return it == next_.end() ? 0 : it->second;
  }

 private:
  std::map<int, int> next_;
  int total_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Capacity

class ChannelCapacity : public testing::TestWithParam<int> {};

TEST_P(ChannelCapacity, SendBeyondCapacityWaitsForAReceive) {
  const int capacity = GetParam();
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(io.get_executor(), capacity);
  int sent = 0;
  asio::co_spawn(
      io,
      [&sent, tx = tx, capacity]() -> asio::awaitable<void> {
        for (int i = 0; i <= capacity; ++i) {
          EXPECT_TRUE(co_await tx.send(i));
          ++sent;
        }
      },
      rethrow);

  settle(io);
  EXPECT_EQ(sent, capacity) << "the send after a full buffer must wait";

  std::optional<int> first;
  asio::co_spawn(io, rx.receive(), [&](std::exception_ptr error, std::optional<int> item) {
    rethrow(error);
    first = item;
  });
  settle(io);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(sent, capacity + 1) << "one receive frees exactly one slot";
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChannelCapacity, testing::Values(1, 3, 16));

TEST(Channel, ZeroCapacityIsRejected) {
  asio::io_context io;
  EXPECT_THROW(make_channel<int>(io.get_executor(), 0), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// End of stream

// Several senders, two of them copies that finish early and one never used; the receiver only
// starts once every sender is gone, with items still buffered and one sender parked.
TEST(ChannelEnd, ComesOnlyAfterEverythingBufferedIsDelivered) {
  asio::io_context io;
  auto [original_tx, rx] = make_channel<Tagged>(io.get_executor(), 2);
  {
    Sender<Tagged> tx = std::move(original_tx);
    asio::co_spawn(io, produce(tx, 0, 2), rethrow);
    asio::co_spawn(io, produce(tx, 1, 3), rethrow);
    Sender<Tagged> never_used = tx;
  }
  settle(io);  // producer 1 is now parked on the full buffer

  OrderCheck order;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto item = co_await rx.receive()) order.record(*item);
        ended = true;
        EXPECT_FALSE(co_await rx.receive()) << "end must repeat";
        EXPECT_FALSE(co_await rx.receive()) << "end must repeat";
      },
      rethrow);
  io.restart();
  io.run_for(kHangGuard);

  EXPECT_TRUE(ended);
  EXPECT_EQ(order.total(), 5);
  EXPECT_EQ(order.received_from(0), 2);
  EXPECT_EQ(order.received_from(1), 3);
}

TEST(ChannelEnd, WakesAReceiverAlreadyWaiting) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(io.get_executor(), 4);
  bool finished = false;
  std::optional<int> result = 42;
  asio::co_spawn(io, rx.receive(), [&](std::exception_ptr error, std::optional<int> item) {
    rethrow(error);
    finished = true;
    result = item;
  });
  settle(io);
  ASSERT_FALSE(finished);

  { [[maybe_unused]] auto last_sender = std::move(tx); }
  settle(io);
  EXPECT_TRUE(finished);
  EXPECT_EQ(result, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Receiver gone

TEST(ChannelClose, DroppingTheReceiverFailsBlockedAndLaterSends) {
  constexpr int kProducers = 8;
  asio::thread_pool pool(4);
  auto [tx, rx] = make_channel<int>(pool.get_executor(), 4);

  std::vector<std::future<int>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(asio::co_spawn(
        pool,
        [tx = tx]() -> asio::awaitable<int> {
          int accepted = 0;
          while (co_await tx.send(accepted)) ++accepted;
          co_return accepted;
        },
        asio::use_future));
  }
  auto consumer = asio::co_spawn(
      pool,
      [rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(co_await rx.receive());
        // rx is destroyed when this coroutine ends, with all producers parked or about to be.
      },
      asio::use_future);
  await_future(consumer);

  int accepted = 0;
  for (auto& producer : producers) accepted += await_future(producer);
  EXPECT_GE(accepted, 100);
  EXPECT_TRUE(tx.is_closed());

  auto late = asio::co_spawn(pool, tx.send(1), asio::use_future);
  EXPECT_FALSE(await_future(late));
  pool.join();
}

TEST(ChannelClose, MovingTheReceiverKeepsTheChannelOpen) {
  asio::io_context io;
  auto [tx, rx] = make_channel<std::unique_ptr<int>>(io.get_executor(), 1);
  Receiver<std::unique_ptr<int>> moved = std::move(rx);
  EXPECT_FALSE(tx.is_closed());

  asio::co_spawn(
      io,
      [&, tx = tx]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await tx.send(std::make_unique<int>(7)));
        auto item = co_await moved.receive();
        EXPECT_TRUE(item && *item && **item == 7);
      },
      rethrow);
  io.run_for(kHangGuard);

  { [[maybe_unused]] auto gone = std::move(moved); }
  EXPECT_TRUE(tx.is_closed());
}

// ---------------------------------------------------------------------------------------------
// Throughput and order across threads

TEST(ChannelStress, ThreadPoolDeliversEverythingInPerProducerOrder) {
  constexpr int kProducers = 8;
  constexpr int kItems = 10'000;
  asio::thread_pool pool(4);
  auto [tx, rx] = make_channel<Tagged>(pool.get_executor(), 16);

  std::vector<std::future<void>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(asio::co_spawn(pool, produce(tx, p, kItems), asio::use_future));
  }
  { [[maybe_unused]] auto drop = std::move(tx); }  // the producers hold the only senders now

  OrderCheck order;
  auto consumer = asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<void> {
        while (auto item = co_await rx.receive()) order.record(*item);
        EXPECT_FALSE(co_await rx.receive());
      },
      asio::use_future);
  await_future(consumer);
  for (auto& producer : producers) await_future(producer);

  EXPECT_EQ(order.total(), kProducers * kItems);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(order.received_from(p), kItems);
  pool.join();
}

// ---------------------------------------------------------------------------------------------
// Cancellation safety

// A cancelled receive must finish at once and take nothing: the next receive() gets the item.
// Two cases cancel in the window between "the item is there for this receive" and the moment
// the receive resumes, the window in which a naive receive loses the item.
enum class CancelPoint {
  WhileParked,        // nothing to receive yet: the cancel alone must end the receive
  AfterWakeUp,        // the receive was parked; a send woke it, then the cancel came
  BeforeFirstResume,  // the item was already buffered when the receive started
};

class ChannelCancel : public testing::TestWithParam<CancelPoint> {};

TEST_P(ChannelCancel, CancelledReceiveLeavesTheItemForTheNextOne) {
  const CancelPoint point = GetParam();
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(io.get_executor(), 4);
  asio::cancellation_signal cancel;
  auto send_seven = [&io, tx = tx] {
    asio::co_spawn(io, tx.send(7), [](std::exception_ptr e, bool sent) {
      rethrow(e);
      EXPECT_TRUE(sent);
    });
  };
  auto send_then_cancel = [&, tx = tx]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await tx.send(7));  // wakes the parked receive, which has not run yet
    cancel.emit(asio::cancellation_type::terminal);
  };
  auto cancel_now = [&]() -> asio::awaitable<void> {
    cancel.emit(asio::cancellation_type::terminal);
    co_return;
  };

  if (point == CancelPoint::BeforeFirstResume) {
    send_seven();
    settle(io);
  }
  bool finished = false;
  std::exception_ptr error;
  std::optional<int> lost;
  asio::co_spawn(io, rx.receive(),
                 asio::bind_cancellation_slot(cancel.slot(),
                                              [&](std::exception_ptr e, std::optional<int> item) {
                                                finished = true;
                                                error = e;
                                                lost = item;
                                              }));
  if (point == CancelPoint::AfterWakeUp) {
    settle(io);  // the receive parks
    asio::co_spawn(io, send_then_cancel, rethrow);
  } else {
    if (point == CancelPoint::WhileParked) settle(io);
    asio::co_spawn(io, cancel_now, rethrow);
  }
  settle(io);

  ASSERT_TRUE(finished) << "a cancelled receive must complete";
  EXPECT_TRUE(error) << "the cancelled receive must fail, not deliver";
  EXPECT_EQ(lost, std::nullopt);

  if (point == CancelPoint::WhileParked) send_seven();
  std::optional<int> next;
  asio::co_spawn(io, rx.receive(), [&](std::exception_ptr e, std::optional<int> item) {
    rethrow(e);
    next = item;
  });
  settle(io);
  EXPECT_EQ(next, 7);
}

INSTANTIATE_TEST_SUITE_P(Points, ChannelCancel,
                         testing::Values(CancelPoint::WhileParked, CancelPoint::AfterWakeUp,
                                         CancelPoint::BeforeFirstResume));

// receive() raced with a timer that expires at once, on a strand of a pool: whichever wins, no
// item may be lost or reordered. The producer sends bursts of 1 to 4 items, waits until the
// consumer has them all and pauses before every other burst, so the consumer keeps finding
// the channel empty and the race goes both ways.
class ChannelRace : public testing::TestWithParam<int> {};

TEST_P(ChannelRace, ReceiveRacedWithZeroTimerLosesNothing) {
  static constexpr int kItems = 3'000;
  asio::thread_pool pool(GetParam());
  auto [tx, rx] = make_channel<int>(pool.get_executor(), 4);
  auto [received_tx, received_rx] = make_watch(pool.get_executor(), 0);

  auto producer = asio::co_spawn(
      pool,
      [tx = std::move(tx), received = received_rx]() mutable -> asio::awaitable<void> {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int next = 0, burst = 0; next < kItems; ++burst) {
          if (burst % 2 == 1) {  // let the consumer's timer fire first now and then
            pause.expires_after(20us);
            co_await pause.async_wait(asio::use_awaitable);
          }
          const int burst_end = std::min(kItems, next + 1 + next % 4);
          while (next < burst_end) EXPECT_TRUE(co_await tx.send(next++));
          while (received.get() < burst_end) {
            if (!co_await received.changed()) co_return;
          }
        }
      },
      asio::use_future);

  int timer_wins = 0;
  auto consumer = asio::co_spawn(
      asio::make_strand(pool),
      [&, received = std::move(received_tx)]() mutable -> asio::awaitable<int> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        int expected = 0;
        for (;;) {
          timer.expires_after(0us);
          auto winner = co_await (rx.receive() || timer.async_wait(asio::use_awaitable));
          if (winner.index() == 1) {
            ++timer_wins;
            continue;
          }
          const auto& item = std::get<0>(winner);
          if (!item) co_return expected;
          EXPECT_EQ(*item, expected) << "lost or reordered";
          expected = *item + 1;
          received.send(expected);
        }
      },
      asio::use_future);

  await_future(producer);
  EXPECT_EQ(await_future(consumer), kItems);
  RecordProperty("timer_wins", timer_wins);
  EXPECT_GT(timer_wins, 0) << "the timer never won: the race only ever went one way";
  pool.join();
}

INSTANTIATE_TEST_SUITE_P(Threads, ChannelRace, testing::Values(1, 4));

// ---------------------------------------------------------------------------------------------
// Lifetime: nothing may leak, whichever side goes first (also checked by LeakSanitizer).

struct Counted {
  static inline std::atomic<int> live = 0;
  explicit Counted(int value) : value(value) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
  bool operator==(const Counted& other) const { return value == other.value; }
  int value;
};

class ChannelLifetime : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Counted::live, 0); }
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "items or coroutine frames leaked"; }
};

TEST_F(ChannelLifetime, ReceiverDroppedWithItemsBufferedAndSendersParked) {
  asio::io_context io;
  auto [tx, rx] = make_channel<Counted>(io.get_executor(), 2);
  for (int p = 0; p < 3; ++p) {
    asio::co_spawn(
        io,
        [tx = tx]() -> asio::awaitable<void> {
          while (co_await tx.send(Counted(1))) {
          }
        },
        rethrow);
  }
  settle(io);
  { [[maybe_unused]] auto drop = std::move(rx); }
  io.restart();
  io.run_for(kHangGuard);
  EXPECT_TRUE(io.stopped()) << "parked senders must finish once the receiver is gone";
}

TEST_F(ChannelLifetime, AllHandlesDroppedWithItemsBuffered) {
  asio::io_context io;
  {
    auto [tx, rx] = make_channel<Counted>(io.get_executor(), 4);
    std::vector<bool> sent;
    const auto note = [&](std::exception_ptr error, bool ok) {
      rethrow(error);
      sent.push_back(ok);
    };
    asio::co_spawn(io, tx.send(Counted(1)), note);
    asio::co_spawn(io, tx.send(Counted(2)), note);
    settle(io);
    ASSERT_EQ(sent, (std::vector<bool>{true, true}));
    EXPECT_EQ(Counted::live, 2) << "both items wait in the channel";
  }
  io.restart();
  io.run_for(kHangGuard);
  EXPECT_EQ(Counted::live, 0) << "the last handle takes the buffered items with it";
}

// Every coroutine parked and every handle held only by a parked coroutine: each channel and
// watch is kept alive by a frame that its own waiter list owns. Destroying the context must
// still free them all.
TEST_F(ChannelLifetime, ContextDestroyedWithCoroutinesParked) {
  {
    asio::io_context io;
    auto [items_tx, items_rx] = make_channel<Counted>(io.get_executor(), 1);
    auto [stop_tx, stop_rx] = make_watch(io.get_executor(), Counted(0));
    auto [other_tx, other_rx] = make_channel<Counted>(io.get_executor(), 1);

    // Parks on the full buffer, holding both senders.
    asio::co_spawn(
        io,
        [tx = std::move(items_tx), keep = std::move(other_tx)]() -> asio::awaitable<void> {
          while (co_await tx.send(Counted(1))) {
          }
        },
        asio::detached);
    // Parks in changed(), holding the item receiver.
    asio::co_spawn(
        io,
        [rx = std::move(items_rx), stop = std::move(stop_rx)]() mutable -> asio::awaitable<void> {
          co_await stop.changed();
        },
        asio::detached);
    // Parks in receive(), holding the watch sender.
    asio::co_spawn(
        io,
        [rx = std::move(other_rx), stop = std::move(stop_tx)]() mutable -> asio::awaitable<void> {
          co_await rx.receive();
        },
        asio::detached);
    settle(io);
    EXPECT_GT(Counted::live, 0);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fast paths: no suspension while there is room or there are items

TEST(ChannelFastPaths, TrySendAndTryReceiveAllKeepOrderAndWakeParkedSenders) {
  asio::io_context io;
  auto [tx, rx] = make_channel<std::string>(io.get_executor(), 2);
  std::string a = "a", b = "b", c = "c";
  EXPECT_EQ(tx.try_send(a), ladderscope::async::TrySend::sent);
  EXPECT_EQ(tx.try_send(b), ladderscope::async::TrySend::sent);
  EXPECT_EQ(tx.try_send(c), ladderscope::async::TrySend::full);
  EXPECT_EQ(c, "c") << "a refused value is left as it was";

  bool parked_sent = false;
  asio::co_spawn(
      io, [&, tx = tx]() -> asio::awaitable<void> { parked_sent = co_await tx.send("d"); },
      rethrow);
  settle(io);
  EXPECT_FALSE(parked_sent);

  std::deque<std::string> batch{"earlier"};
  EXPECT_TRUE(rx.try_receive_all(batch));
  EXPECT_EQ(batch, (std::deque<std::string>{"earlier", "a", "b"}));
  settle(io);
  EXPECT_TRUE(parked_sent) << "taking the batch makes room for the parked sender";
  batch.clear();
  EXPECT_TRUE(rx.try_receive_all(batch));
  EXPECT_EQ(batch, std::deque<std::string>{"d"});
  EXPECT_FALSE(rx.try_receive_all(batch));

  { Receiver<std::string> gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(c), ladderscope::async::TrySend::closed);
}

TEST(ChannelFastPaths, TrySendSomeQueuesWhatFitsAndWakesAParkedReceiver) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(io.get_executor(), 3);
  std::vector<int> received;
  asio::co_spawn(
      io,
      [&received, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        while (auto item = co_await rx.receive()) received.push_back(*item);
      },
      rethrow);
  settle(io);  // the receiver is parked

  std::deque<int> items{1, 2, 3, 4, 5};
  EXPECT_EQ(tx.try_send_some(items), ladderscope::async::TrySend::full);
  EXPECT_EQ(items, (std::deque<int>{4, 5})) << "what did not fit stays, in order";
  settle(io);
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(tx.try_send_some(items), ladderscope::async::TrySend::sent);
  EXPECT_TRUE(items.empty());
  std::deque<int> none;
  EXPECT_EQ(tx.try_send_some(none), ladderscope::async::TrySend::sent);
  settle(io);
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5}));

  auto [orphan_tx, orphan_rx] = make_channel<int>(io.get_executor(), 3);
  { auto gone = std::move(orphan_rx); }
  std::deque<int> refused{6};
  EXPECT_EQ(orphan_tx.try_send_some(refused), ladderscope::async::TrySend::closed);
  EXPECT_EQ(refused, std::deque<int>{6});
}
