#pragma once

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace ladderscope {

// The asynchronous runtime: one io_context run by a pool of worker threads, one per core.
// The main thread stays free for the UI. Throws std::system_error when a thread cannot start.
class Runtime {
 public:
  explicit Runtime(unsigned threads = std::max(1u, std::thread::hardware_concurrency()))
      : work_(io_.get_executor()) {
    workers_.reserve(threads);
    try {
      for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
    } catch (...) {
      shut_down();
      throw;
    }
  }
  ~Runtime() { shut_down(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

 private:
  // Tasks still running are dropped: the workers stop, and destroying the io_context frees
  // whatever was suspended.
  void shut_down() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace ladderscope
