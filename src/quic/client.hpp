// The client end of a QUIC connection for coroutines: its own UDP socket, a read loop on the
// caller's strand, and waits that consume nothing (so they can be raced against other waits).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "error.hpp"
#include "quic/connection.hpp"
#include "quic/tls.hpp"

namespace ladderscope::quic {

struct ClientConfig {
  std::string
      server_name;  // presented as SNI (host names only) and checked against the certificate
  std::string alpn;
  std::shared_ptr<ClientTls> tls;
  Limits limits;
};

class Client {
 public:
  // Binds a UDP socket to the wildcard address of the target's family with an ephemeral port
  // and sends the first handshake packet. Everything about the client then runs on `executor`,
  // which must be a strand (or single-threaded), and so must every call to it.
  static Result<std::shared_ptr<Client>> start(boost::asio::any_io_executor executor,
                                               const Endpoint& target, const ClientConfig& config);
  // Closes without an explicit reason if still open, and releases the socket.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Until the handshake has completed (success) or failed. Ends with an error when cancelled.
  boost::asio::awaitable<Status> handshake();

  // Returns when something may have changed (data, a datagram, a new stream, the end); true
  // unless cancelled. Takes nothing, so the caller looks for itself afterwards.
  boost::asio::awaitable<bool> wait();
  // How many times something changed so far: a caller that reads it before looking can tell,
  // before it waits, whether a change came while it was busy (and its wake-up went unheard).
  std::uint64_t changes() const { return changes_; }
  // Wakes the waiters and counts as a change, for news from outside the connection.
  void wake() {
    ++changes_;
    signal_.cancel();
  }

  std::optional<Incoming> next_incoming() { return connection_->next_incoming(); }
  bool has_incoming() const { return connection_->has_incoming(); }
  const std::optional<std::string>& closed() const { return connection_->closed(); }

  // Exactly `n` bytes of a stream; an error when the stream or the connection ends first.
  boost::asio::awaitable<Result<std::string>> read_exact(std::int64_t stream, std::size_t n);
  void discard(std::int64_t stream);
  // Without waiting: the bytes of a stream received and not yet taken, whether it will bring
  // no more (ended, reset, discarded, or the connection is over), and up to `max` of its
  // bytes (credit for them goes back to the peer).
  std::size_t buffered(std::int64_t stream) const { return connection_->buffered(stream); }
  bool stream_ended(std::int64_t stream) const { return connection_->stream_ended(stream); }
  std::string take(std::int64_t stream, std::size_t max);

  Result<std::int64_t> open_bidi_stream() { return connection_->open_bidi_stream(); }
  // Queues the bytes; they leave as flow and congestion control allow.
  Status write(std::int64_t stream, std::string bytes);

  // Sends CONNECTION_CLOSE with an application error code and reason.
  void close(std::uint64_t code, std::string_view reason);

  const Endpoint& remote() const { return remote_; }

 private:
  Client(boost::asio::any_io_executor executor, std::shared_ptr<Socket> socket, Endpoint remote);
  static boost::asio::awaitable<void> read_loop(std::shared_ptr<Socket> socket,
                                                std::weak_ptr<Client> client);
  void schedule_flush();

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Socket> socket_;
  Endpoint remote_;
  std::shared_ptr<Connection> connection_;
  boost::asio::steady_timer signal_;  // never expires; cancelled to wake waiters
  std::uint64_t changes_ = 0;
  bool flush_scheduled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ladderscope::quic
