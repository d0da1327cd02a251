/*
 * Carries decoded TWS messages from the connection to the requests waiting for them. open()
 * registers a channel's sender under a fresh id and gives the receiver to the caller; deliver()
 * looks up the sender by the message's id and sends the message down it. The to_item overloads
 * then turn what arrives into the item type of one kind of request. The route table, the id
 * counter and the closed flag are shared between threads under one mutex, and close_all() ends the
 * table's life by setting the flag and emptying it in one step.
 */
#include "tws/routes.hpp"

namespace ladderscope::tws {

namespace {

constexpr std::size_t route_capacity = 1024;

// The reason goes in as an inner Error, so the outer text stays the same whatever broke the
// connection.
Error lost_error(const detail::ConnectionLost& lost) {
  return Error("connection to TWS lost", Error(lost.reason));
}

}  // namespace

Error server_error(const ServerMessage& message) {
  return Error("TWS error " + std::to_string(message.code) + ": " + message.text);
}

Error server_error(const ServerError& error) {
  return Error("TWS error " + std::to_string(error.code) + ": " + error.text);
}

namespace detail {

bool is_notice_code(int code) {
  return code >= 2100 && code <= 2199;
}

// The flag is tested under the same lock as the insertion. Otherwise a route could slip in after
// close_all() had taken the table, and its receiver would not be among those handed over.
std::optional<std::pair<std::int64_t, async::Receiver<RouteEvent>>> Routes::open() {
  auto [sender, receiver] = async::make_channel<RouteEvent>(strand_, route_capacity);
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  // Ids count up from 1 and are not reused, so a late answer to a closed request cannot reach a
  // newer one, nor can an id clash with session_id.
  const std::int64_t id = next_req_id_++;
  routes_.emplace(id, std::move(sender));
  return std::make_pair(id, std::move(receiver));
}

std::optional<async::Receiver<RouteEvent>> Routes::open_session() {
  auto [sender, receiver] = async::make_channel<RouteEvent>(strand_, route_capacity);
  std::lock_guard lock(mutex_);
  // There is a single session id, so a second follower is refused rather than replacing the first.
  if (closed_ || routes_.contains(session_id)) return std::nullopt;
  routes_.emplace(session_id, std::move(sender));
  return std::move(receiver);
}

// Closing an id that is already gone does nothing. The result tells the caller whether a
// connection is left to send a cancel on.
bool Routes::close(std::int64_t req_id) {
  std::lock_guard lock(mutex_);
  routes_.erase(req_id);
  return !closed_;
}

bool Routes::is_open() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

boost::asio::awaitable<void> Routes::deliver(Incoming message) {
  const std::int64_t req_id = addressed_request(message);
  if (req_id == session_id) {
    // Logged whether or not someone follows them; only TWS's messages are the session's.
    note_unrouted(message);
    if (!std::holds_alternative<ServerMessage>(message)) co_return;
  }
  // The sender is copied out so the mutex is released before co_await. Holding it across the
  // suspension would block open() and close(), and the coroutine might resume on another thread
  // than the one that locked it.
  std::optional<async::Sender<RouteEvent>> route;
  {
    std::lock_guard lock(mutex_);
    if (auto it = routes_.find(req_id); it != routes_.end()) route = it->second;
  }
  if (!route) {
    // Session messages were already logged above, so logging here as well would repeat them.
    if (req_id != session_id) note_unrouted(message);
    co_return;
  }
  RouteEvent event(std::move(message));
  const bool delivered = co_await route->send(std::move(event));
  if (!delivered) {
    std::lock_guard lock(mutex_);
    routes_.erase(req_id);
  }
}

// Swapping the table out lets the caller work through the senders without holding the mutex.
std::unordered_map<std::int64_t, async::Sender<RouteEvent>> Routes::close_all() {
  std::unordered_map<std::int64_t, async::Sender<RouteEvent>> routes;
  std::lock_guard lock(mutex_);
  closed_ = true;
  routes.swap(routes_);
  return routes;
}

// Messages other than server messages and unhandled ones are dropped without a log line.
void Routes::note_unrouted(const Incoming& message) {
  if (!log_) return;
  if (const auto* server = std::get_if<ServerMessage>(&message)) {
    if (is_notice_code(server->code)) {
      log_->debug("TWS notice {} (id {}): {}", server->code, server->id, server->text);
    } else {
      log_->warn("TWS error {} (id {}): {}", server->code, server->id, server->text);
    }
  } else if (const auto* unhandled = std::get_if<Unhandled>(&message)) {
    log_->trace("Skipping TWS message id {}", unhandled->message_id);
  }
}

// The unused pointer picks the overload, since C++ cannot overload on the return type alone.
std::optional<DepthItem> to_item(RouteEvent event, DepthItem*) {
  if (auto* lost = std::get_if<ConnectionLost>(&event)) return lost_error(*lost);
  // This get cannot throw: ConnectionLost, the one other alternative, has returned above.
  auto& message = std::get<Incoming>(event);
  if (auto* row = std::get_if<DepthL2Row>(&message)) return std::move(*row);
  if (auto* row = std::get_if<DepthRow>(&message)) return *row;
  if (auto* server = std::get_if<ServerMessage>(&message)) {
    if (is_notice_code(server->code)) return Notice{server->code, std::move(server->text)};
    return ServerError{server->code, std::move(server->text)};
  }
  return std::nullopt;
}

std::optional<TickByTickItem> to_item(RouteEvent event, TickByTickItem*) {
  if (auto* lost = std::get_if<ConnectionLost>(&event)) return lost_error(*lost);
  auto& message = std::get<Incoming>(event);
  if (auto* trade = std::get_if<TradeTick>(&message)) return std::move(*trade);
  if (auto* server = std::get_if<ServerMessage>(&message)) {
    // TickByTickItem has no Notice, so a code such as 2104 becomes a ServerError here, while
    // to_item for depth makes it a Notice.
    return ServerError{server->code, std::move(server->text)};
  }
  return std::nullopt;
}

std::optional<SessionItem> to_item(RouteEvent event, SessionItem*) {
  if (auto* lost = std::get_if<ConnectionLost>(&event)) return lost_error(*lost);
  auto& message = std::get<Incoming>(event);
  if (auto* server = std::get_if<ServerMessage>(&message)) {
    if (is_notice_code(server->code)) return Notice{server->code, std::move(server->text)};
    return ServerError{server->code, std::move(server->text)};
  }
  return std::nullopt;
}

std::optional<MarketDataItem> to_item(RouteEvent event, MarketDataItem*) {
  if (auto* lost = std::get_if<ConnectionLost>(&event)) return lost_error(*lost);
  auto& message = std::get<Incoming>(event);
  if (auto* tick = std::get_if<TickPrice>(&message)) return *tick;
  if (auto* tick = std::get_if<TickSize>(&message)) return *tick;
  if (auto* tick = std::get_if<TickString>(&message)) return std::move(*tick);
  if (auto* tick = std::get_if<TickGeneric>(&message)) return *tick;
  if (auto* server = std::get_if<ServerMessage>(&message)) {
    // Whatever its code, a server message becomes a Notice, so a market data follower sees an
    // Error item only when the connection is lost.
    return Notice{server->code, std::move(server->text)};
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace ladderscope::tws
