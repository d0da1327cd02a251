// Bounded multi-producer, single-consumer channel for Asio coroutines.
//
// Built on a small waiter queue (detail::ParkingLot) rather than on Asio 1.26's experimental
// channels. Those drop buffered items on close(), leave a sender blocked on a full buffer hanging
// on close(), and stop buffering after a cancelled receive (asio #1236, #1318, #1241). Here the
// items live in our own ring, under our own mutex, so "is there an item" and "is the stream over"
// are decided in one place and a woken coroutine takes nothing until it is sure to deliver it.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/circular_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ladderscope::async {

namespace detail {

// True when the calling coroutine can be cancelled, e.g. as an operand of `a || b`.
// Such a coroutine must suspend at least once before it commits to a result (takes an item,
// marks a value seen). co_spawn, which `||` uses, posts the result of a coroutine that never
// suspended, and the race can be decided during that post, silently dropping the result. After a
// suspension the result reaches `||` at once, within the same strand handler.
inline boost::asio::awaitable<bool> is_cancellable() {
  const boost::asio::cancellation_state cancellation =
      co_await boost::asio::this_coro::cancellation_state;
  co_return cancellation.slot().is_connected();
}

// One mutex and the coroutines parked until a condition guarded by it holds: an asynchronous
// condition variable. Owners (channel and watch states) derive from it and keep their fields
// under `mutex`. Waiters sit in numbered queues so that, say, senders and the receiver can be
// woken separately. Create owners with ParkingLot::create().
class ParkingLot : public std::enable_shared_from_this<ParkingLot> {
 public:
  ParkingLot(const ParkingLot&) = delete;
  ParkingLot& operator=(const ParkingLot&) = delete;

  // Makes a State (derived from ParkingLot) and enrols it with its execution context, which
  // destroys the coroutines still parked here when the context is destroyed.
  template <class State, class... Args>
  static std::shared_ptr<State> create(boost::asio::any_io_executor executor, Args&&... args);

  // Guards the owner's fields and the parked coroutines.
  std::mutex mutex;

  // Holds `mutex`; on release, completes the waiters woken meanwhile. Completing posts a
  // waiter's coroutine to its executor, and posting to a context that is shutting down destroys
  // the coroutine at once; its frame may own handles that lock `mutex`, so that must never
  // happen while `mutex` is held.
  class Lock {
   public:
    explicit Lock(ParkingLot& lot) : lot_(lot), lock_(lot.mutex) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      std::vector<Completion> woken;
      woken.swap(lot_.woken_);
      lock_.unlock();
      for (auto& completion : woken) {
        complete(std::move(completion.executor), std::move(completion.handler), completion.error);
      }
    }

   private:
    ParkingLot& lot_;
    std::unique_lock<std::mutex> lock_;
  };

  // Suspends the calling coroutine until `ready()` (called under `mutex`) holds and a
  // notify_*() for `queue` wakes it; returns at once, after a post, if it holds already.
  // Callers re-check their condition afterwards: a wake-up is a hint, not a promise.
  // Throws system_error(operation_aborted) when the coroutine is cancelled, and then passes an
  // unused wake-up on to the next waiter so that notify_one() is never lost.
  template <class Ready>
  boost::asio::awaitable<void> wait(int queue, Ready ready);

  // Wake the longest-waiting / every coroutine parked in `queue`. The caller holds a Lock.
  void notify_one(int queue) { wake(queue, /*all=*/false); }
  void notify_all(int queue) { wake(queue, /*all=*/true); }

  // Destroys every parked coroutine and refuses new ones; called when the context shuts down.
  void abandon() {
    std::list<Parked> doomed;
    {
      std::lock_guard lock(mutex);
      shut_down_ = true;
      doomed.swap(parked_);
    }
    // Destroyed here, unlocked: a dying coroutine drops its handles, and they lock `mutex`.
  }

 protected:
  explicit ParkingLot(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~ParkingLot() = default;

 private:
  using AnyHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  struct Parked {
    std::uint64_t key;
    int queue;
    // The coroutine's executor, counting as outstanding work so that run()/join() wait for us.
    boost::asio::any_io_executor executor;
    AnyHandler handler;
  };

  // A waiter to complete once the Lock that woke it is released.
  struct Completion {
    boost::asio::any_io_executor executor;
    AnyHandler handler;
    boost::system::error_code error;
  };

  // Installed in the waiter's cancellation slot. A wake-up leaves it there (the waker runs on
  // another thread and must not touch the slot); invoked later, it finds no key and does nothing.
  struct Canceller {
    Canceller(std::weak_ptr<ParkingLot> lot, std::uint64_t key) : lot(std::move(lot)), key(key) {}
    void operator()(boost::asio::cancellation_type_t) const {
      if (auto alive = lot.lock()) alive->cancel(key);
    }
    std::weak_ptr<ParkingLot> lot;
    std::uint64_t key;
  };

  // Completes a waiter later, on its own executor, never inline.
  template <class Handler>
  static void complete(boost::asio::any_io_executor executor, Handler handler,
                       boost::system::error_code error) {
    boost::asio::post(std::move(executor), [handler = std::move(handler), error]() mutable {
      std::move(handler)(error);
    });
  }

  template <class Handler>
  void park(int queue, Handler handler) {
    namespace asio = boost::asio;
    asio::any_io_executor executor = asio::prefer(asio::get_associated_executor(handler, executor_),
                                                  asio::execution::outstanding_work.tracked);
    Parked waiter{next_key_++, queue, std::move(executor), std::move(handler)};
    // Only after type erasure: any_completion_handler puts its own forwarder in the handler's
    // slot, which would replace a canceller installed before.
    auto slot = waiter.handler.get_cancellation_slot();
    if (slot.is_connected()) slot.template emplace<Canceller>(weak_from_this(), waiter.key);
    parked_.push_back(std::move(waiter));
  }

  void wake(int queue, bool all) {
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (it->queue != queue) {
        ++it;
        continue;
      }
      woken_.push_back({std::move(it->executor), std::move(it->handler), {}});
      it = parked_.erase(it);
      if (!all) return;
    }
  }

  void cancel(std::uint64_t key) {
    Lock lock(*this);
    auto it = std::find_if(parked_.begin(), parked_.end(),
                           [key](const Parked& parked) { return parked.key == key; });
    if (it == parked_.end()) return;  // already woken
    woken_.push_back(
        {std::move(it->executor), std::move(it->handler), boost::asio::error::operation_aborted});
    parked_.erase(it);
  }

  boost::asio::any_io_executor executor_;
  std::list<Parked> parked_;       // in arrival order, across all queues
  std::vector<Completion> woken_;  // completed when the Lock that woke them is released
  std::uint64_t next_key_ = 0;
  bool shut_down_ = false;
};

// Knows every ParkingLot of one execution context. A coroutine parked in a lot is owned by the
// lot, not by the context, so without this service destroying the context would leak it (and the
// handles in its frame keep the lot alive: a cycle). Holds weak pointers only, so lots may
// outlive the context.
class ParkingService final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit ParkingService(boost::asio::execution_context& context) : service(context) {}

  void enrol(std::weak_ptr<ParkingLot> lot) {
    std::lock_guard lock(mutex_);
    std::erase_if(lots_, [](const std::weak_ptr<ParkingLot>& known) { return known.expired(); });
    lots_.push_back(std::move(lot));
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<ParkingLot>> lots;
    {
      std::lock_guard lock(mutex_);
      lots.swap(lots_);
    }
    for (auto& weak : lots) {
      if (auto lot = weak.lock()) lot->abandon();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<ParkingLot>> lots_;
};

template <class State, class... Args>
std::shared_ptr<State> ParkingLot::create(boost::asio::any_io_executor executor, Args&&... args) {
  namespace asio = boost::asio;
  auto state = std::make_shared<State>(executor, std::forward<Args>(args)...);
  asio::use_service<ParkingService>(asio::query(executor, asio::execution::context)).enrol(state);
  return state;
}

template <class Ready>
boost::asio::awaitable<void> ParkingLot::wait(int queue, Ready ready) {
  namespace asio = boost::asio;
  auto token = asio::as_tuple(asio::use_awaitable);
  // Checking `ready` and parking happen under one lock, so no notify can slip in between.
  auto [error] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [this, queue, &ready](auto handler) {
        Lock lock(*this);
        if (shut_down_ || ready()) {
          asio::any_io_executor executor = asio::get_associated_executor(handler, executor_);
          woken_.push_back(
              {std::move(executor), AnyHandler(std::move(handler)),
               shut_down_ ? asio::error::operation_aborted : boost::system::error_code{}});
          return;
        }
        park(queue, std::move(handler));
      },
      token);

  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (!error && cancellation.cancelled() == asio::cancellation_type::none) co_return;
  if (!error) {
    Lock lock(*this);
    notify_one(queue);
  }
  throw boost::system::system_error(asio::error::operation_aborted);
}

template <class T>
struct ChannelState : ParkingLot {
  enum Queue : int { receiver_queue, sender_queue };

  ChannelState(boost::asio::any_io_executor executor, std::size_t capacity)
      : ParkingLot(std::move(executor)), capacity(capacity), items(capacity) {}

  const std::size_t capacity;
  // Allocated once, at full capacity: a busy channel then moves items between threads
  // without an allocation on one thread and a release on the other for every few of them.
  boost::circular_buffer<T> items;  // guarded by mutex
  bool senders_gone = false;        // guarded by mutex
  // Written under mutex; also read without it by Sender::is_closed().
  std::atomic<bool> receiver_gone = false;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

enum class TrySend { sent, full, closed };

// Makes a channel that buffers up to `capacity` (>= 1) items. Waiting coroutines must run on
// the execution context of `executor` (any executor of it, e.g. a strand); destroying that
// context destroys them.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(boost::asio::any_io_executor executor,
                                               std::size_t capacity);

// The sending side. Copies share the channel; the stream ends when the last copy is gone.
// Every member may be used from any thread. A moved-from Sender may only be assigned or destroyed.
template <class T>
class Sender {
 public:
  // Waits while the channel holds `capacity` items, then queues `value` and returns true.
  // Returns false, dropping `value`, once the receiver is gone, also when it goes while this
  // send waits. A cancelled send (e.g. the loser of `||`) queues nothing. The send holds its
  // own share of the channel, so this Sender may be destroyed while it is pending.
  boost::asio::awaitable<bool> send(T value) const { return send_with(core_, std::move(value)); }

  // Queues `value` (moving from it) if the channel has room, without suspending; otherwise
  // leaves `value` as it was. The busy stream's fast path: send() only when this says full.
  TrySend try_send(T& value) const {
    State& state = *core_->state;
    typename State::Lock lock(state);
    if (state.receiver_gone) return TrySend::closed;
    if (state.items.size() >= state.capacity) return TrySend::full;
    state.items.push_back(std::move(value));
    state.notify_one(State::receiver_queue);
    return TrySend::sent;
  }

  // Queues items from the front of `items` while the channel has room, without suspending,
  // and wakes the receiver once for all of them: `sent` when every item went, `full` when some
  // are left in `items`, `closed` (queuing nothing) once the receiver is gone.
  template <class Items>
  TrySend try_send_some(Items& items) const {
    State& state = *core_->state;
    typename State::Lock lock(state);
    if (state.receiver_gone) return TrySend::closed;
    bool queued = false;
    while (!items.empty() && state.items.size() < state.capacity) {
      state.items.push_back(std::move(items.front()));
      items.pop_front();
      queued = true;
    }
    if (queued) state.notify_one(State::receiver_queue);
    return items.empty() ? TrySend::sent : TrySend::full;
  }

  // True once the receiver is gone; from then on every send() returns false. Never blocks.
  bool is_closed() const noexcept { return core_->state->receiver_gone.load(); }

 private:
  using State = detail::ChannelState<T>;

  // One per channel, shared by all copies: its destructor runs when the last copy is gone.
  struct Core {
    explicit Core(std::shared_ptr<State> state) : state(std::move(state)) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core() {
      typename State::Lock lock(*state);
      state->senders_gone = true;
      state->notify_one(State::receiver_queue);
    }
    std::shared_ptr<State> state;
  };

  explicit Sender(std::shared_ptr<State> state) : core_(std::make_shared<Core>(std::move(state))) {}

  static boost::asio::awaitable<bool> send_with(std::shared_ptr<Core> core, T value) {
    State& state = *core->state;
    auto ready = [&state] { return state.receiver_gone || state.items.size() < state.capacity; };
    const bool cancellable = co_await detail::is_cancellable();
    if (cancellable) co_await state.wait(State::sender_queue, ready);
    for (;;) {
      {
        typename State::Lock lock(state);
        if (state.receiver_gone) co_return false;
        if (state.items.size() < state.capacity) {
          state.items.push_back(std::move(value));
          state.notify_one(State::receiver_queue);
          co_return true;
        }
      }
      co_await state.wait(State::sender_queue, ready);
    }
  }

  std::shared_ptr<Core> core_;

  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(boost::asio::any_io_executor,
                                                           std::size_t);
};

// The receiving side: one consumer, move-only. Destroying it closes the channel: buffered items
// are dropped and every pending or later send() returns false.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      Receiver closing = std::move(*this);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  ~Receiver() {
    if (!state_) return;
    boost::circular_buffer<T> dropped;  // destroyed after the lock is released
    typename State::Lock lock(*state_);
    state_->receiver_gone = true;
    dropped.swap(state_->items);
    state_->notify_all(State::sender_queue);
  }

  // The next item, in the order each sender sent them; std::nullopt once every Sender copy is
  // gone and everything sent before that has been received, and at once on every later call.
  // Cancellation-safe: a cancelled receive (e.g. the loser of `||`) takes no item, so the next
  // receive() returns it. One receive() at a time; the Receiver must outlive it.
  boost::asio::awaitable<std::optional<T>> receive() {
    State& state = *state_;
    auto ready = [&state] { return !state.items.empty() || state.senders_gone; };
    const bool cancellable = co_await detail::is_cancellable();
    if (cancellable) co_await state.wait(State::receiver_queue, ready);
    for (;;) {
      {
        typename State::Lock lock(state);
        if (!state.items.empty()) {
          std::optional<T> item(std::move(state.items.front()));
          state.items.pop_front();
          state.notify_one(State::sender_queue);
          co_return item;
        }
        if (state.senders_gone) co_return std::nullopt;
      }
      co_await state.wait(State::receiver_queue, ready);
    }
  }

  // Moves every buffered item, in order, to the end of `out` without suspending; false when
  // there was none. A busy consumer takes a batch per lock and waits with receive() only when
  // the channel is empty.
  bool try_receive_all(std::deque<T>& out) {
    State& state = *state_;
    typename State::Lock lock(state);
    if (state.items.empty()) return false;
    std::move(state.items.begin(), state.items.end(), std::back_inserter(out));
    state.items.clear();
    state.notify_all(State::sender_queue);
    return true;
  }

 private:
  using State = detail::ChannelState<T>;

  explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;

  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(boost::asio::any_io_executor,
                                                           std::size_t);
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(boost::asio::any_io_executor executor,
                                               std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("make_channel: capacity must be at least 1");
  auto state = detail::ParkingLot::create<detail::ChannelState<T>>(std::move(executor), capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ladderscope::async
