#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "error.hpp"

namespace ladderscope::ws {

// The parts of a "ws://" or "wss://" URL a connection needs.
struct WsUrl {
  bool tls = false;
  std::string host;    // without IPv6 brackets
  std::string port;    // explicit, or 80 / 443 by scheme
  std::string target;  // path and query, "/" when empty
};

Result<WsUrl> parse_ws_url(std::string_view url);

// What one read produced.
struct Frame {
  enum class Kind {
    Text,
    Binary,
    Closed,  // the peer sent a close frame
    Ended,   // the stream ended without one
    Failed,  // the WebSocket layer reported an error (see `error`)
  };
  Kind kind;
  std::string_view data;  // the message; valid until the next read
  std::string error;
};

// A client WebSocket over TCP or TLS. TLS verifies the server against the system's trust roots
// plus the file named by SSL_CERT_FILE, and checks the host name; SNI is sent.
//
// One read, one write and one close may be outstanding at a time, all from the same strand.
// Pings from the peer are answered with pongs carrying the same payload while a read is
// pending.
class WebSocket {
 public:
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Resolves, connects, runs the TLS handshake for wss, and upgrades. The server's handshake
  // response is not examined beyond the upgrade itself.
  static boost::asio::awaitable<Result<std::unique_ptr<WebSocket>>> connect(
      boost::asio::any_io_executor executor, std::string url);

  boost::asio::awaitable<Status> write_text(std::string_view text);
  boost::asio::awaitable<Frame> read();

  // Sends a close frame without a status code and waits (briefly) for the closing handshake;
  // failures are ignored. Safe while a read is pending: that read then fails.
  boost::asio::awaitable<void> close();

  // Drops the TCP connection at once.
  void abort();

 private:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ladderscope::ws
