#include "quic/client.hpp"

#include <fcntl.h>

#include <array>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope::quic {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Packets drained from the socket before the replies go out.
constexpr int drain_limit = 64;

}  // namespace

Client::Client(asio::any_io_executor executor, std::shared_ptr<Socket> socket, Endpoint remote)
    : executor_(executor),
      socket_(std::move(socket)),
      remote_(remote),
      signal_(executor, std::chrono::steady_clock::time_point::max()) {}

Client::~Client() {
  *alive_ = false;
  if (connection_ && !connection_->closed()) connection_->close(0, "");
  boost::system::error_code ignored;
  socket_->close(ignored);
}

Result<std::shared_ptr<Client>> Client::start(asio::any_io_executor executor,
                                              const Endpoint& target, const ClientConfig& config) {
  auto socket = std::make_shared<Socket>(executor);
  boost::system::error_code ec;
  socket->open(target.protocol(), ec);
  // Asio opens sockets without close-on-exec: a program started later must not hold them.
  if (!ec) ::fcntl(socket->native_handle(), F_SETFD, FD_CLOEXEC);
  // The wildcard of the target's own family: an IPv4 socket cannot reach an IPv6 peer.
  const auto any = target.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                            : asio::ip::address(asio::ip::address_v4::any());
  if (!ec) socket->bind(udp::endpoint(any, 0), ec);
  if (!ec) socket->non_blocking(true, ec);
  if (ec) return Error(fmt::format("cannot bind the local endpoint: {}", ec.message()));
  // A larger buffer loses fewer datagrams in a burst; the system may grant less.
  socket->set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ec);
  const Endpoint local = socket->local_endpoint(ec);
  if (ec) return Error(fmt::format("cannot bind the local endpoint: {}", ec.message()));

  std::shared_ptr<Client> client(new Client(executor, socket, target));
  TlsSessionFactory tls = [config](ngtcp2_crypto_conn_ref* ref) {
    return config.tls->session(config.server_name, config.alpn, ref);
  };
  Client* raw = client.get();
  Connection::Hooks hooks{[raw] { raw->wake(); }, nullptr, nullptr};
  auto connection = Connection::client(executor, socket, local, target, std::move(tls),
                                       config.limits, std::move(hooks));
  if (!connection) return connection.error();
  client->connection_ = std::move(*connection);
  asio::co_spawn(executor, read_loop(socket, client), asio::detached);
  client->connection_->flush();
  return client;
}

asio::awaitable<void> Client::read_loop(std::shared_ptr<Socket> socket,
                                        std::weak_ptr<Client> weak) {
  std::array<std::uint8_t, 65536> buffer{};
  Endpoint from;
  for (;;) {
    auto [ec, size] = co_await socket->async_receive_from(asio::buffer(buffer), from,
                                                          asio::as_tuple(asio::use_awaitable));
    auto client = weak.lock();
    if (!client || ec == asio::error::operation_aborted) co_return;
    Connection& connection = *client->connection_;
    if (ec) {
      // An ICMP error for an earlier packet says nothing sure about the peer; QUIC's own
      // timers decide whether it is gone.
      if (ec == asio::error::connection_refused) continue;
      connection.abandon(ec.message());
      co_return;
    }
    connection.receive({buffer.data(), size}, from);
    for (int i = 0; i < drain_limit && !connection.closed(); ++i) {
      size = socket->receive_from(asio::buffer(buffer), from, 0, ec);
      if (ec) break;
      connection.receive({buffer.data(), size}, from);
    }
    connection.flush();
    if (connection.closed()) co_return;
  }
}

void Client::schedule_flush() {
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  asio::post(executor_, [this, alive = alive_] {
    if (!*alive) return;
    flush_scheduled_ = false;
    connection_->flush();
  });
}

asio::awaitable<bool> Client::wait() {
  // Wakes with operation_aborted either way: from notify (a cancel of the timer) or from the
  // caller's cancellation, which the cancellation state tells apart.
  (void)co_await signal_.async_wait(asio::as_tuple(asio::use_awaitable));
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() == asio::cancellation_type::none;
}

asio::awaitable<Status> Client::handshake() {
  for (;;) {
    if (const auto& why = connection_->closed()) co_return Error(*why);
    if (connection_->handshake_done()) co_return Status{};
    const bool woke = co_await wait();
    if (!woke) co_return Error("cancelled");
  }
}

asio::awaitable<Result<std::string>> Client::read_exact(std::int64_t stream, std::size_t n) {
  for (;;) {
    if (connection_->buffered(stream) >= n) {
      std::string bytes = connection_->take(stream, n);
      schedule_flush();  // the credit just given back goes out with the next packet
      co_return bytes;
    }
    if (connection_->stream_ended(stream)) {
      const auto& why = connection_->closed();
      co_return Error(why ? *why : std::string("stream ended early"));
    }
    const bool woke = co_await wait();
    if (!woke) co_return Error("cancelled");
  }
}

std::string Client::take(std::int64_t stream, std::size_t max) {
  std::string bytes = connection_->take(stream, max);
  if (!bytes.empty()) schedule_flush();
  return bytes;
}

void Client::discard(std::int64_t stream) {
  connection_->discard(stream);
  schedule_flush();
}

Status Client::write(std::int64_t stream, std::string bytes) {
  Status written = connection_->write(stream, std::move(bytes));
  if (written) schedule_flush();
  return written;
}

void Client::close(std::uint64_t code, std::string_view reason) {
  connection_->close(code, reason);
}

}  // namespace ladderscope::quic
