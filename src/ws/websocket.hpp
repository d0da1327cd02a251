#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "error.hpp"
#include "ws/frame.hpp"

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
  Kind kind = Kind::Ended;
  std::string_view data;  // the message; valid until the next read() or next_buffered()
  std::string error;
};

// A client WebSocket over TCP or TLS. TLS verifies the server against the system's trust roots
// plus the file named by SSL_CERT_FILE, and checks the host name; SNI is sent.
//
// One read and one close may be outstanding at a time, and writes beside them, all from the same
// strand. Pings from the peer are answered with pongs carrying the same payload while a read
// is pending. A frame that breaks the protocol ends the connection.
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

  // The next message. Text, Binary, or how the connection ended: once it has, every later
  // read returns that again.
  boost::asio::awaitable<Frame> read();

  // The next message if it is already received whole, without suspending; otherwise
  // std::nullopt, and read() takes it from there. A busy stream takes most of its messages
  // this way.
  std::optional<Frame> next_buffered();

  // Sends a close frame without a status code and waits (at most `patience`) for the peer's
  // close frame, then drops the connection; failures are ignored. Safe while a read is
  // pending: that read then ends. A read stuck in the middle of a frame could never see the
  // peer's answer, so then the connection goes right after the close frame.
  boost::asio::awaitable<void> close(std::chrono::milliseconds patience = std::chrono::seconds(5));

  // Drops the TCP connection at once.
  void abort();

 private:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);

  boost::asio::awaitable<Status> send(Opcode opcode, std::string_view payload);
  boost::asio::awaitable<Frame> read_frame();
  Frame fail(std::string text);
  boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> fill();

  std::unique_ptr<Impl> impl_;
};

}  // namespace ladderscope::ws
