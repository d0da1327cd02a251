// A watched value for Asio coroutines: one owner publishes, any number of receivers wait for a
// newer value. Receivers see the latest value only; intermediate values may be skipped.
//
// Every stored change bumps a version number; each receiver remembers the version it has seen.
// The version, not the wake-up, is the truth: a wake-up only tells a receiver to look again, so a
// receiver raced with something else (`changed() || timer`) cannot miss a change.
#pragma once

#include "async/channel.hpp"  // detail::ParkingLot, detail::is_cancellable

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace ladderscope::async {

namespace detail {

template <class T>
struct WatchState : ParkingLot {
  static constexpr int receiver_queue = 0;

  WatchState(boost::asio::any_io_executor executor, T initial)
      : ParkingLot(std::move(executor)), value(std::move(initial)) {}

  // All guarded by mutex.
  T value;
  std::uint64_t version = 0;
  std::size_t receivers = 0;
  bool closed = false;  // the sender is gone
};

}  // namespace detail

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;

// Makes a watch holding `initial`. Waiting coroutines must run on the execution context of
// `executor` (any executor of it, e.g. a strand); destroying that context destroys them.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(boost::asio::any_io_executor executor,
                                                       T initial);

// The publishing side: move-only, so there is exactly one owner, and the watch closes when it
// is destroyed (use it as a shutdown signal by simply dropping it, or by sending true).
// Members may be called from any thread. A moved-from WatchSender may only be assigned or
// destroyed.
template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      WatchSender closing = std::move(*this);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;

  // Closes the watch: every changed() that has nothing new left to see returns false.
  ~WatchSender() {
    if (!state_) return;
    typename State::Lock lock(*state_);
    state_->closed = true;
    state_->notify_all(State::receiver_queue);
  }

  // Stores `value` and wakes every receiver waiting in changed(). A value equal (==) to the
  // current one is not a change: nothing is stored and nobody wakes, so setting a flag twice
  // signals once. Types without == count every send as a change. Returns false when no
  // receiver exists; a stored value is still kept for receivers made later by subscribe().
  bool send(T value) {
    typename State::Lock lock(*state_);
    bool is_change = true;
    if constexpr (std::equality_comparable<T>) is_change = !(state_->value == value);
    if (is_change) {
      state_->value = std::move(value);
      ++state_->version;
      state_->notify_all(State::receiver_queue);
    }
    return state_->receivers > 0;
  }

  // The number of live WatchReceiver copies.
  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  // A new receiver that has already seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  using State = detail::WatchState<T>;

  explicit WatchSender(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;

  friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch<T>(boost::asio::any_io_executor, T);
};

// A subscriber. Copyable: each copy remembers on its own which version it has seen (a copy
// starts where its source stands). One copy serves one coroutine at a time; use a copy per task.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // The current value, which this receiver has now seen.
  T get() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // The current value, leaving it unseen: a pending change still wakes changed().
  T peek() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Waits for a value newer than the last one seen, marks it seen and returns true; returns
  // false when the sender is gone and nothing new is left to see (at once if so already).
  // Cancellation-safe: a cancelled changed() (e.g. the loser of `||`) marks nothing seen, so the
  // next changed() reports the change. The receiver must outlive the call.
  boost::asio::awaitable<bool> changed() {
    State& state = *state_;
    auto ready = [this, &state] { return state.version != seen_ || state.closed; };
    const bool cancellable = co_await detail::is_cancellable();
    if (cancellable) co_await state.wait(State::receiver_queue, ready);
    for (;;) {
      {
        std::lock_guard lock(state.mutex);
        if (state.version != seen_) {
          seen_ = state.version;
          co_return true;
        }
        if (state.closed) co_return false;
      }
      co_await state.wait(State::receiver_queue, ready);
    }
  }

 private:
  using State = detail::WatchState<T>;

  explicit WatchReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    seen_ = state_->version;
  }

  std::shared_ptr<State> state_;
  std::uint64_t seen_ = 0;

  friend class WatchSender<T>;
  friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch<T>(boost::asio::any_io_executor, T);
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(boost::asio::any_io_executor executor,
                                                       T initial) {
  auto state =
      detail::ParkingLot::create<detail::WatchState<T>>(std::move(executor), std::move(initial));
  WatchReceiver<T> receiver(state);
  return {WatchSender<T>(std::move(state)), std::move(receiver)};
}

}  // namespace ladderscope::async
