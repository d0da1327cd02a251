#include "app/runtime.hpp"

#include <algorithm>

#include <boost/asio/executor_work_guard.hpp>

namespace ladderscope {

struct Runtime::Worker {
  // Run by this worker's thread alone, so work one of its tasks hands another is queued for
  // this thread and wakes nobody.
  struct Loop : boost::asio::io_context {
    Loop() : io_context(1) {}
    using execution_context::shutdown;  // drops every handler; also done on destruction
  };

  Loop loop;
  boost::asio::executor_work_guard<Executor> work{loop.get_executor()};
  std::thread thread;
};

Runtime::Runtime(unsigned threads) {
  threads = std::max(1u, threads);
  workers_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) {
      auto worker = std::make_unique<Worker>();
      worker->thread = std::thread([&loop = worker->loop] { loop.run(); });
      workers_.push_back(std::move(worker));
    }
  } catch (...) {
    shut_down();
    throw;
  }
}

Runtime::~Runtime() {
  shut_down();
}

Runtime::Executor Runtime::executor() {
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]
      ->loop.get_executor();
}

void Runtime::shut_down() {
  for (auto& worker : workers_) {
    worker->work.reset();
    worker->loop.stop();
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  // A task suspended on one loop may hold work counted by another, and dropping it may post to
  // another. So every loop drops its handlers before any loop is destroyed, and a second round
  // drops what the first one posted.
  for (int round = 0; round < 2; ++round) {
    for (auto& worker : workers_) worker->loop.shutdown();
  }
  workers_.clear();
}

}  // namespace ladderscope
