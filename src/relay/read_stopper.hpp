// The one way a relay client's pending read gives way: a watcher beside the read loop runs the
// client's `stop` once shutdown comes (or, for a client that asks, once its own condition
// holds, looked at every `look_every`). `stop` closes or wakes what the read waits on, and the
// read then ends as it would for the peer; the loop asks why() to tell the two apart. A pending
// WebSocket or QUIC read cannot be cancelled without breaking its connection, so it is never
// raced; only the watcher is. Lives in the read loop's frame, on the loop's strand: when it
// goes, the watcher ends without acting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/watch.hpp"

namespace ladderscope::relay {

// A client's own reason to stop reading, besides shutdown.
struct StopCondition {
  std::function<bool()> holds;
  std::chrono::milliseconds look_every{1000};
};

class ReadStopper {
 public:
  enum class Why { none, shutdown, condition };
  using Stop = std::function<boost::asio::awaitable<void>(Why why)>;
  using Condition = StopCondition;
  struct State;

  ReadStopper(const boost::asio::any_io_executor& executor, async::WatchReceiver<bool> shutdown,
              Stop stop, Condition condition = {});
  ~ReadStopper();
  ReadStopper(const ReadStopper&) = delete;
  ReadStopper& operator=(const ReadStopper&) = delete;

  // What made the watcher stop the read; none while it has not.
  Why why() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ladderscope::relay
