// Routing of decoded TWS messages: the open requests of a connection, the route each one's
// answers take, and what each kind of request makes of the events on its route.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include <spdlog/logger.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "async/channel.hpp"
#include "error.hpp"
#include "tws/messages.hpp"

namespace ladderscope::tws {

// A TWS message addressed to a request that does not stop it; the code is not part of the text.
struct Notice {
  int code = 0;
  std::string text;
};

// An error TWS sent, addressed to a request or to the whole session (id -1).
struct ServerError {
  int code = 0;
  std::string text;
};

// An Error item is the client's own: the loss of the connection.
using DepthItem = std::variant<DepthL2Row, DepthRow, Notice, ServerError, Error>;
using TickByTickItem = std::variant<TradeTick, ServerError, Error>;
using MarketDataItem = std::variant<TickPrice, TickSize, TickString, TickGeneric, Notice, Error>;
// The session-level messages (id -1): TWS's link to its servers, its data farms, pacing.
using SessionItem = std::variant<Notice, ServerError, Error>;

// The text of an error TWS sent for a request: "TWS error CODE: TEXT".
Error server_error(const ServerMessage& message);
Error server_error(const ServerError& error);

namespace detail {

// What the reader hands to one request's route: a message addressed to it, or the loss of
// the connection.
struct ConnectionLost {
  std::string reason;
};
using RouteEvent = std::variant<Incoming, ConnectionLost>;

// Codes 2100-2199 are notices (data farm status and the like), not failures.
bool is_notice_code(int code);

// The open requests of one connection. Opening and closing are safe from any thread; delivery
// runs on the connection's strand.
class Routes {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  // `log` takes the messages no request takes; none if null.
  Routes(Strand strand, std::shared_ptr<spdlog::logger> log)
      : strand_(std::move(strand)), log_(std::move(log)) {}

  // A fresh request id with its route, or nothing once the connection is gone.
  std::optional<std::pair<std::int64_t, async::Receiver<RouteEvent>>> open();
  // The route of the messages addressed to the session (id -1), which are logged as well;
  // nothing once the connection is gone or while another holds it.
  std::optional<async::Receiver<RouteEvent>> open_session();
  // Forgets the route; true while the connection lives.
  bool close(std::int64_t req_id);
  bool is_open() const;
  // Hands `message` to the request it is addressed to and logs what no request takes. A route
  // whose receiver is gone is forgotten.
  boost::asio::awaitable<void> deliver(Incoming message);
  // Marks the connection gone and hands over the routes still open.
  std::unordered_map<std::int64_t, async::Sender<RouteEvent>> close_all();

 private:
  void note_unrouted(const Incoming& message);

  Strand strand_;
  std::shared_ptr<spdlog::logger> log_;
  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, async::Sender<RouteEvent>> routes_;  // guarded by mutex_
  std::int64_t next_req_id_ = 1;                                        // guarded by mutex_
  bool closed_ = false;                                                 // guarded by mutex_
};

// What one kind of request makes of an event on its route; nothing for an event it skips.
std::optional<DepthItem> to_item(RouteEvent event, DepthItem*);
std::optional<TickByTickItem> to_item(RouteEvent event, TickByTickItem*);
std::optional<MarketDataItem> to_item(RouteEvent event, MarketDataItem*);
std::optional<SessionItem> to_item(RouteEvent event, SessionItem*);

// The id of the session-level messages.
inline constexpr std::int64_t session_id = -1;

}  // namespace detail
}  // namespace ladderscope::tws
