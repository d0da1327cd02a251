#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "event_log.hpp"
#include "hub.hpp"
#include "l2_session.hpp"
#include "trade_write_log.hpp"

namespace ladderscope::sim {

struct WsSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::optional<std::string> api_key;    // when set, upgrades must carry it as ?api_key=
  std::optional<std::string> cert_file;  // PEM; with key_file, serve wss
  std::optional<std::string> key_file;
  std::chrono::seconds ping_interval{15};    // JSON Ping texts; 0 = none
  std::chrono::seconds ws_ping_interval{0};  // WebSocket ping frames; 0 = none
  // Faults of the WebSocket itself, on both endpoints. 0 / false turns one off.
  std::uint64_t half_frame_after = 0;           // half a frame after this many, then silence
  bool hang_handshake = false;                  // never answer the upgrade request
  std::shared_ptr<TradeWriteLog> trade_writes;  // logs the writes of marked trades; may be null
  L2Settings l2;
};

// A connection the server can end at shutdown.
class LiveConnection {
 public:
  virtual void shut_down() = 0;    // orderly close where possible
  virtual void force_close() = 0;  // cut the socket

 protected:
  ~LiveConnection() = default;
};

// What every connection shares with the server that accepted it.
struct WsShared {
  WsSettings settings;
  std::shared_ptr<MarketHub> hub;
  EventLog& log;
  std::map<std::uint64_t, LiveConnection*> live;
  bool stopping = false;
  std::function<void()> on_last_gone;  // set while stopping

  void forget(std::uint64_t id) {
    live.erase(id);
    if (stopping && live.empty() && on_last_gone) std::exchange(on_last_gone, nullptr)();
  }
};

// The relay's two WebSocket endpoints on one port: "/api/ws/l2" (MessagePack market data)
// and "/api/ws/luld" (JSON band texts), over ws, or wss when given a certificate.
class WsServer {
 public:
  WsServer(boost::asio::io_context& io, WsSettings settings, std::shared_ptr<MarketHub> hub,
           EventLog& log);
  ~WsServer();

  // Binds and listens; throws on failure. Returns the bound endpoint (port 0 resolved).
  boost::asio::ip::tcp::endpoint listen();
  void start();
  // Stops accepting, closes every connection with a close frame and cuts those that have not
  // finished after a grace period; `done` runs once all are gone.
  void stop(std::function<void()> done);

 private:
  boost::asio::awaitable<void> accept_loop();

  boost::asio::io_context& io_;
  std::shared_ptr<WsShared> shared_;
  std::optional<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer grace_;
  std::uint64_t next_id_ = 1;
};

// One accepted TCP connection on either stream kind; each lives in its own translation unit to
// keep the heavy WebSocket instantiations apart.
boost::asio::awaitable<void> serve_plain(boost::asio::ip::tcp::socket socket, std::uint64_t id,
                                         std::shared_ptr<WsShared> shared);
boost::asio::awaitable<void> serve_tls(boost::asio::ip::tcp::socket socket,
                                       boost::asio::ssl::context& tls, std::uint64_t id,
                                       std::shared_ptr<WsShared> shared);

}  // namespace ladderscope::sim
