#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace ladderscope {

// The asynchronous runtime: a pool of worker threads, one per core, each running an event loop
// of its own. The main thread stays free for the UI.
//
// Why not one loop shared by all the workers: a session's reader hands every batch of records to
// its fold, and on a shared loop each hand-off wakes the other worker through the
// loop's mutex and condition variable. At a few thousand records a second that cost more than
// reading and applying them. Tasks that hand work to each other should therefore share one
// executor: a session takes one and spawns everything on it.
class Runtime {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // Throws std::system_error when a thread cannot start.
  explicit Runtime(unsigned threads = std::max(1u, std::thread::hardware_concurrency()));
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // One worker's executor: the next worker in turn on each call. Safe from any thread.
  Executor executor();

 private:
  struct Worker;

  // Tasks still running are dropped: the workers stop, and shutting their loops down frees
  // whatever was suspended.
  void shut_down();

  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<unsigned> next_ = 0;
};

}  // namespace ladderscope
