// Wakes a thread that waits in poll(): writers raise it after changing something the thread
// shows; the thread polls fd() beside its other descriptors and calls lower() once awake.
#pragma once

#include <atomic>

namespace ladderscope::async {

class WakeSignal {
 public:
  // Without an eventfd (descriptors exhausted) fd() is -1 and raise() does nothing: the
  // waiter still wakes on its own timeout.
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Makes fd() readable. Only the first raise after a lower() costs a system call, so a flood
  // of changes costs one wake-up per frame, not one per change.
  void raise();
  // Drains fd() and re-arms raise(). Called before the waiter reads what changed, so that a
  // change made after the read raises again.
  void lower();

  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> raised_{false};
};

}  // namespace ladderscope::async
