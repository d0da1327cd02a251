// One connection to TWS or IB Gateway, shared by several tasks: each request gets its own id
// and its own stream of answers. The connection closes when the last Client handle goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <spdlog/logger.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "error.hpp"
#include "tws/messages.hpp"
#include "tws/requests.hpp"
#include "tws/routes.hpp"

namespace ladderscope::tws {

namespace detail {
class Core;
}  // namespace detail

// The answers to one streaming request, in the order TWS sent them. Destroying it ends the
// request: its route goes and the cancel message is sent while the connection lives.
template <class Item>
class Subscription {
 public:
  Subscription(Subscription&&) noexcept = default;
  // Ends the request this one held before taking over `other`'s.
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Subscription ending(std::move(*this));
      core_ = std::move(other.core_);
      req_id_ = other.req_id_;
      cancel_frame_ = std::move(other.cancel_frame_);
      events_ = std::move(other.events_);
      lost_ = other.lost_;
    }
    return *this;
  }
  ~Subscription();

  // The next item; nullopt once the stream has ended (the connection is gone). Cancellation-
  // safe: a cancelled next() loses no item. One next() at a time.
  boost::asio::awaitable<std::optional<Item>> next();

  std::int64_t request_id() const { return req_id_; }

 private:
  friend class Client;
  Subscription(std::shared_ptr<detail::Core> core, std::int64_t req_id, std::string cancel_frame,
               async::Receiver<detail::RouteEvent> events)
      : core_(std::move(core)),
        req_id_(req_id),
        cancel_frame_(std::move(cancel_frame)),
        events_(std::move(events)) {}

  std::shared_ptr<detail::Core> core_;
  std::int64_t req_id_ = 0;
  std::string cancel_frame_;
  async::Receiver<detail::RouteEvent> events_;
  bool lost_ = false;  // the loss has been reported; only the end is left
};

using DepthSubscription = Subscription<DepthItem>;
using TickByTickSubscription = Subscription<TickByTickItem>;
using MarketDataSubscription = Subscription<MarketDataItem>;
// TWS's messages to the whole session; ending it sends nothing.
using SessionSubscription = Subscription<SessionItem>;

struct ConnectOptions {
  // Covers resolving, TCP connect and handshake; TWS says nothing while it shows its "accept
  // incoming connection" dialog, and a host that drops packets would leave the connect
  // hanging for minutes.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // Diagnostics of the client layer (skipped messages, session notices); none if null.
  std::shared_ptr<spdlog::logger> log;
};

class Client {
 public:
  // Opens a TCP connection to host:port and performs the handshake with `client_id`. When TWS
  // rejects the id the error text holds "326" and TWS's "already in use"; when it closes the
  // socket during the handshake, "early eof"; when the whole does not finish within the
  // connect timeout, "timed out". Cancelling the caller abandons the attempt.
  static boost::asio::awaitable<Result<std::shared_ptr<Client>>> connect(
      boost::asio::any_io_executor executor, std::string host, std::uint16_t port, int client_id,
      ConnectOptions options = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Ends the connection: frames already queued (cancellations) go out and TWS is asked to
  // close its side. Half a second after the last handle went the socket is closed whatever
  // TWS did, so a peer that stalls in the middle of a frame or stops reading cannot keep the
  // connection (and its client id) past a symbol switch. Every stream then ends.
  ~Client();

  int server_version() const;
  int client_id() const;
  bool is_connected() const;
  boost::asio::any_io_executor executor() const;
  // Ready once the socket is closed and every stream has been told: after the last handle
  // went and the queued cancellations were written, or after the connection broke.
  std::shared_future<void> closed() const;

  // The contract-details entries for `contract` (possibly none), or the error TWS or the
  // connection gave.
  boost::asio::awaitable<Result<std::vector<ContractDetails>>> contract_details(Contract contract);

  // Streaming requests. An error at once when the request cannot be made (connection gone,
  // texts TWS cannot take). Depth: messages coded 2100-2199 arrive as notices, others as
  // errors. Tick-by-tick: every message is an error item. Market data: every message is a
  // notice; only the client layer's own failures are errors.
  Result<DepthSubscription> market_depth(const Contract& contract, int rows, bool smart_depth);
  Result<TickByTickSubscription> tick_by_tick(const Contract& contract, std::string_view tick_type,
                                              int number_of_ticks, bool ignore_size);
  Result<MarketDataSubscription> market_data(const Contract& contract,
                                             std::string_view generic_ticks, bool snapshot,
                                             bool regulatory_snapshot);
  // The session-level messages from now on (they are logged all the same): one follower at a
  // time. Its stream ends with the connection, after an Error item saying so.
  Result<SessionSubscription> session_messages();

 private:
  explicit Client(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::Core> core_;
};

}  // namespace ladderscope::tws
