#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace ladderscope {

// One value shared between a feed session's forwarding tasks and the UI, behind its own
// mutex. Each shared item has a mutex of its own so that a forwarder updating the trades
// never waits for one updating the book.
template <class T>
struct Guarded {
  template <class... Args>
  explicit Guarded(Args&&... args) : value(std::forward<Args>(args)...) {}

  mutable std::mutex mutex;
  T value;
};

template <class T>
using SharedGuarded = std::shared_ptr<Guarded<T>>;

// A flag or count read and written without a lock; no ordering is needed between them.
template <class T>
using SharedAtomic = std::shared_ptr<std::atomic<T>>;

template <class T, class... Args>
SharedGuarded<T> make_guarded(Args&&... args) {
  return std::make_shared<Guarded<T>>(std::forward<Args>(args)...);
}

template <class T>
SharedAtomic<T> make_atomic(T value) {
  return std::make_shared<std::atomic<T>>(value);
}

// Relaxed load and store: the atomics of a session carry no data dependencies.
template <class T>
T load_relaxed(const SharedAtomic<T>& atomic) {
  return atomic->load(std::memory_order_relaxed);
}
template <class T>
void store_relaxed(const SharedAtomic<T>& atomic, T value) {
  atomic->store(value, std::memory_order_relaxed);
}

}  // namespace ladderscope
