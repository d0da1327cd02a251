// The direct session's status line as its tasks share it: each tells the board what TWS said,
// and one publisher task sends the line to the session whenever it changes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/watch.hpp"
#include "broker/broker_status.hpp"
#include "feed/records.hpp"

namespace ladderscope::ibkr {

class StatusBoard {
 public:
  explicit StatusBoard(boost::asio::any_io_executor executor);

  // Applies `change` to the status and wakes the publisher.
  template <class Change>
  void update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      change(status_);
      waits_for_data_.store(true, std::memory_order_relaxed);
    }
    changes_.send(++version_);
  }

  // Data arrived on `stream`. Cheap on the busy path: the status is looked at only after a
  // message that data may clear (a refusal, a re-subscription, a competing session).
  void on_data(Stream stream);

  std::string text(BrokerStatus::Clock::time_point now) const;

  // Sends the line on `out` each time it changes (also when a condition runs out), starting
  // from the empty line, which is not sent; ends when `stop` turns true or closes.
  static boost::asio::awaitable<void> publish(std::shared_ptr<StatusBoard> board,
                                              async::Sender<DepthStatus> out,
                                              async::WatchReceiver<bool> stop);

 private:
  mutable std::mutex mutex_;
  BrokerStatus status_;  // guarded by mutex_
  std::atomic<bool> waits_for_data_{false};
  std::atomic<std::uint64_t> version_{0};
  async::WatchSender<std::uint64_t> changes_;
  async::WatchReceiver<std::uint64_t> changes_seen_;
};

}  // namespace ladderscope::ibkr
