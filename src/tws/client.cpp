#include "tws/client.hpp"

#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tws/fields.hpp"
#include "tws/handshake.hpp"

namespace ladderscope::tws {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// How long a closing connection, from the moment the last handle goes, gives its queued frames
// and TWS's own close before the socket is closed regardless. TWS on a LAN answers in
// milliseconds; the limit is for a peer that hangs.
constexpr std::chrono::milliseconds close_grace{500};

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

namespace detail {

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(asio::strand<asio::any_io_executor> strand, tcp::socket socket, int server_version,
       int client_id, std::shared_ptr<spdlog::logger> log)
      : strand_(std::move(strand)),
        socket_(std::move(socket)),
        server_version_(server_version),
        client_id_(client_id),
        log_(log),
        routes_(strand_, std::move(log)),
        closed_signal_(closed_promise_.get_future().share()) {}

  int server_version() const { return server_version_; }
  int client_id() const { return client_id_; }
  asio::any_io_executor executor() const { return strand_.get_inner_executor(); }
  std::shared_future<void> closed_signal() const { return closed_signal_; }

  bool is_connected() const { return routes_.is_open(); }

  void start_reader() {
    asio::co_spawn(
        strand_, [self = shared_from_this()] { return self->read_loop(); }, asio::detached);
  }

  // A fresh request id with its route, or nothing once the connection is gone.
  std::optional<std::pair<std::int64_t, async::Receiver<RouteEvent>>> open_route() {
    return routes_.open();
  }

  std::optional<async::Receiver<RouteEvent>> open_session_route() { return routes_.open_session(); }

  // Forgets the route; sends `cancel_frame` (if any) while the connection lives.
  void close_route(std::int64_t req_id, std::string cancel_frame) {
    const bool open = routes_.close(req_id);
    if (open && !cancel_frame.empty()) send(std::move(cancel_frame));
  }

  // Queues a frame; frames go out whole and in the order queued, until the connection closes.
  void send(std::string frame) {
    asio::post(strand_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->sending_done_) return;
      self->outgoing_.push_back(std::move(frame));
      if (self->writing_) return;
      self->writing_ = true;
      asio::co_spawn(
          self->strand_, [self] { return self->write_loop(); }, asio::detached);
    });
  }

  // Ends the connection once the frames queued so far (cancellations, typically) have gone out
  // and TWS has closed its side, or after the close grace, whichever comes first: the timer
  // cuts a write the peer does not take as well as a frame it never finishes.
  void close() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->closing_) return;
      self->closing_ = true;
      self->close_timer_.expires_after(close_grace);
      self->close_timer_.async_wait([self](const boost::system::error_code& error) {
        if (error) return;  // the reader saw the end first
        boost::system::error_code ignored;
        self->socket_.close(ignored);
      });
      if (!self->writing_) self->finish_sending();
    });
  }

 private:
  asio::awaitable<void> write_loop() {
    auto token = asio::as_tuple(asio::use_awaitable);
    while (!outgoing_.empty()) {
      const std::string frame = std::move(outgoing_.front());
      outgoing_.pop_front();
      auto [error, written] = co_await asio::async_write(socket_, asio::buffer(frame), token);
      (void)written;
      if (error) {
        const bool cut_off = closing_ && error == asio::error::operation_aborted;
        if (log_ && !cut_off) log_->warn("Writing to TWS failed: {}", error.message());
        outgoing_.clear();
        boost::system::error_code ignored;
        socket_.close(ignored);
        break;
      }
    }
    writing_ = false;
    if (closing_) finish_sending();
  }

  // A graceful close: we send nothing more and wait for TWS to close its side, so that once
  // the connection counts as closed TWS has let go of the client id too. The close timer cuts
  // off a TWS that does not close in time.
  void finish_sending() {
    sending_done_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> read_loop() {
    std::string reason;
    for (;;) {
      const FrameRead frame = co_await read_frame(socket_);
      if (frame.bad_length) {
        reason = "TWS sent a frame of invalid length";
        if (log_) log_->error("Dropping the TWS connection: {}", reason);
        break;
      }
      if (frame.error) {
        const bool ours = closing_ || frame.error == asio::error::operation_aborted;
        reason = ours ? "connection closed" : frame.error.message();
        break;
      }
      auto message = decode_message(frame.payload, server_version_);
      if (!message) {
        if (log_) log_->warn("Skipping TWS message: {}", message.error().describe());
        continue;
      }
      auto delivering = routes_.deliver(std::move(*message));
      co_await std::move(delivering);
    }
    boost::system::error_code ignored;
    socket_.close(ignored);
    close_timer_.cancel();
    auto ending = end_routes(std::move(reason));
    co_await std::move(ending);
  }

  asio::awaitable<void> end_routes(std::string reason) {
    auto routes = routes_.close_all();
    if (log_) log_->info("TWS connection (client id {}) ended: {}", client_id_, reason);
    for (auto& [id, sender] : routes) {
      RouteEvent lost(ConnectionLost{reason});
      const bool delivered = co_await sender.send(std::move(lost));
      (void)delivered;  // a subscription that is gone needs no word
    }
    routes.clear();  // ends every stream
    closed_promise_.set_value();
  }

  asio::strand<asio::any_io_executor> strand_;
  tcp::socket socket_;
  const int server_version_;
  const int client_id_;
  std::shared_ptr<spdlog::logger> log_;

  Routes routes_;

  std::deque<std::string> outgoing_;  // strand only
  bool writing_ = false;              // strand only
  bool closing_ = false;              // strand only
  bool sending_done_ = false;         // strand only: our side is shut, frames are dropped
  asio::steady_timer close_timer_{strand_};

  std::promise<void> closed_promise_;  // set once, at the end of the reader
  std::shared_future<void> closed_signal_;
};

}  // namespace detail

template <class Item>
Subscription<Item>::~Subscription() {
  if (core_) core_->close_route(req_id_, std::move(cancel_frame_));
}

template <class Item>
asio::awaitable<std::optional<Item>> Subscription<Item>::next() {
  for (;;) {
    if (lost_) co_return std::nullopt;
    auto event = co_await events_.receive();
    if (!event) co_return std::nullopt;
    if (std::holds_alternative<detail::ConnectionLost>(*event)) lost_ = true;
    auto item = detail::to_item(std::move(*event), static_cast<Item*>(nullptr));
    if (item) co_return item;
  }
}

template class Subscription<DepthItem>;
template class Subscription<TickByTickItem>;
template class Subscription<MarketDataItem>;
template class Subscription<SessionItem>;

asio::awaitable<Result<std::shared_ptr<Client>>> Client::connect(asio::any_io_executor executor,
                                                                 std::string host,
                                                                 std::uint16_t port, int client_id,
                                                                 ConnectOptions options) {
  auto strand = asio::make_strand(executor);
  const std::string address = host + ":" + std::to_string(port);
  // Everything below runs on the connection's strand, so the deadline and the socket never
  // race.
  auto attempt = [&]() -> asio::awaitable<Result<std::shared_ptr<Client>>> {
    tcp::socket socket(strand);
    auto token = asio::as_tuple(asio::use_awaitable);
    tcp::resolver resolver(strand);
    const std::string service = std::to_string(port);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, service, token);
    if (resolve_error) {
      co_return Error("cannot resolve " + address, Error(resolve_error.message()));
    }
    auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, token);
    (void)endpoint;
    if (connect_error) {
      co_return Error("cannot connect to TWS at " + address, Error(connect_error.message()));
    }
    // Asio opens sockets without close-on-exec: a program started later must not hold the link.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    socket.set_option(tcp::no_delay(true));

    auto shaking = detail::handshake(socket, client_id, options.log);
    auto shaken = co_await std::move(shaking);
    if (!shaken) co_return Error("TWS handshake with " + address + " failed", shaken.error());

    auto core = std::make_shared<detail::Core>(strand, std::move(socket), shaken->server_version,
                                               client_id, options.log);
    core->start_reader();
    if (options.log) {
      options.log->debug("TWS connection to {} up (server version {}, client id {})", address,
                         shaken->server_version, client_id);
    }
    co_return std::shared_ptr<Client>(new Client(std::move(core)));
  };
  // One deadline for the whole attempt. The loser of `||` is cancelled: a pending resolve,
  // connect or read aborts, and the attempt's socket closes as it goes out of scope.
  // co_spawn needs a default-constructible result.
  auto wrapped = [&]() -> asio::awaitable<std::optional<Result<std::shared_ptr<Client>>>> {
    asio::steady_timer deadline(strand, options.connect_timeout);
    auto outcome = co_await (attempt() || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) {
      co_return Error("connecting to TWS at " + address + " timed out after " +
                      duration_text(options.connect_timeout) + " without an answer");
    }
    co_return std::get<0>(std::move(outcome));
  };
  auto result = co_await asio::co_spawn(strand, wrapped, asio::use_awaitable);
  co_return std::move(*result);
}

Client::~Client() {
  core_->close();
}

int Client::server_version() const {
  return core_->server_version();
}
int Client::client_id() const {
  return core_->client_id();
}
bool Client::is_connected() const {
  return core_->is_connected();
}
asio::any_io_executor Client::executor() const {
  return core_->executor();
}
std::shared_future<void> Client::closed() const {
  return core_->closed_signal();
}

asio::awaitable<Result<std::vector<ContractDetails>>> Client::contract_details(Contract contract) {
  auto route = core_->open_route();
  if (!route) co_return Error("not connected to TWS");
  auto [req_id, events] = std::move(*route);
  // Leaves the route whichever way this ends, also when the caller is cancelled.
  struct CloseRoute {
    detail::Core& core;
    std::int64_t req_id;
    ~CloseRoute() { core.close_route(req_id, {}); }
  } close_on_exit{*core_, req_id};

  auto request = req_contract_details(core_->server_version(), static_cast<int>(req_id), contract);
  if (!request) co_return request.error();
  core_->send(std::move(*request));

  std::vector<ContractDetails> entries;
  for (;;) {
    auto event = co_await events.receive();
    if (!event) co_return Error("connection to TWS lost");
    if (auto* lost = std::get_if<detail::ConnectionLost>(&*event)) {
      co_return Error("connection to TWS lost", Error(lost->reason));
    }
    auto& message = std::get<Incoming>(*event);
    if (auto* entry = std::get_if<ContractDetails>(&message)) entries.push_back(std::move(*entry));
    if (std::holds_alternative<ContractDetailsEnd>(message)) co_return entries;
    if (auto* server = std::get_if<ServerMessage>(&message)) {
      if (!detail::is_notice_code(server->code)) co_return server_error(*server);
    }
  }
}

Result<DepthSubscription> Client::market_depth(const Contract& contract, int rows,
                                               bool smart_depth) {
  auto route = core_->open_route();
  if (!route) return Error("not connected to TWS");
  auto [req_id, events] = std::move(*route);
  DepthSubscription subscription(
      core_, req_id, cancel_mkt_depth(static_cast<int>(req_id), smart_depth), std::move(events));
  auto request = req_mkt_depth(static_cast<int>(req_id), contract, rows, smart_depth);
  if (!request) {
    subscription.cancel_frame_.clear();  // nothing went out, so there is nothing to cancel
    return request.error();
  }
  core_->send(std::move(*request));
  return subscription;
}

Result<TickByTickSubscription> Client::tick_by_tick(const Contract& contract,
                                                    std::string_view tick_type, int number_of_ticks,
                                                    bool ignore_size) {
  auto route = core_->open_route();
  if (!route) return Error("not connected to TWS");
  auto [req_id, events] = std::move(*route);
  TickByTickSubscription subscription(core_, req_id, cancel_tick_by_tick(static_cast<int>(req_id)),
                                      std::move(events));
  auto request =
      req_tick_by_tick(static_cast<int>(req_id), contract, tick_type, number_of_ticks, ignore_size);
  if (!request) {
    subscription.cancel_frame_.clear();
    return request.error();
  }
  core_->send(std::move(*request));
  return subscription;
}

Result<MarketDataSubscription> Client::market_data(const Contract& contract,
                                                   std::string_view generic_ticks, bool snapshot,
                                                   bool regulatory_snapshot) {
  auto route = core_->open_route();
  if (!route) return Error("not connected to TWS");
  auto [req_id, events] = std::move(*route);
  MarketDataSubscription subscription(core_, req_id, cancel_mkt_data(static_cast<int>(req_id)),
                                      std::move(events));
  auto request = req_mkt_data(static_cast<int>(req_id), contract, generic_ticks, snapshot,
                              regulatory_snapshot);
  if (!request) {
    subscription.cancel_frame_.clear();
    return request.error();
  }
  core_->send(std::move(*request));
  return subscription;
}

Result<SessionSubscription> Client::session_messages() {
  auto route = core_->open_session_route();
  if (!route) return Error("not connected to TWS, or the session's messages are followed already");
  return SessionSubscription(core_, detail::session_id, {}, std::move(*route));
}

}  // namespace ladderscope::tws
