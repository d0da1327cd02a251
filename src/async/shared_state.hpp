#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace ladderscope {

// A mutex that counts its releases: a holder may have changed what it guards, so every unlock
// bumps the version. A reader that only looks releases with unlock_unchanged(), so its reads do
// not look like changes. The UI compares versions to know whether a frame would show anything
// new without taking a lock.
class VersionedMutex {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() {
    // Sequentially consistent, as is the UI's wake flag: a writer that finds the flag raised
    // has its bump seen by the frame that lowers it.
    version_.fetch_add(1);
    mutex_.unlock();
  }
  void unlock_unchanged() { mutex_.unlock(); }

  std::uint64_t version() const { return version_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<std::uint64_t> version_{0};
};

// Holds a VersionedMutex for reading: released without counting as a change.
class ReadLock {
 public:
  explicit ReadLock(VersionedMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ReadLock() { mutex_.unlock_unchanged(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  VersionedMutex& mutex_;
};

// One value shared between a writer and the UI, behind its own mutex; its version tells
// whether it changed. A session's market state is one such value, written by its fold.
template <class T>
struct Guarded {
  template <class... Args>
  explicit Guarded(Args&&... args) : value(std::forward<Args>(args)...) {}

  mutable VersionedMutex mutex;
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
