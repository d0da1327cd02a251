/*
 * Reads UDP packets from one socket and passes each to the connection that its destination
 * connection ID leads to, or to a new one if no route matches and ngtcp2 accepts the packet as a
 * first Initial. Arriving packets and wake-ups put their entry in dirty_, and service() later
 * calls the peer, flushes the connection and drops it once closed. Routes, the live set and the
 * dirty set share the same entries, and membership of entries_ decides whether an entry is still
 * served. listen() has to come before start(), because the read loop needs an open, bound socket.
 */
#include "quic/server.hpp"

#include <fcntl.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope::quic {
namespace {

namespace asio = boost::asio;

constexpr std::size_t cid_length = 18;  // as the connections make them
// Bounds one batch: the awaited packet plus at most 64 more, so 65 packets at most are handled
// before service() runs.
constexpr int drain_limit = 64;

}  // namespace

Server::Server(asio::any_io_executor executor, std::shared_ptr<ServerTls> tls, Limits limits,
               PeerFactory make_peer)
    : executor_(executor),
      tls_(std::move(tls)),
      limits_(limits),
      make_peer_(std::move(make_peer)),
      socket_(std::make_shared<Socket>(executor)) {}

Server::~Server() {
  *alive_ = false;
  boost::system::error_code ignored;
  socket_->close(ignored);
}

Endpoint Server::listen(const Endpoint& at) {
  socket_->open(at.protocol());
  ::fcntl(socket_->native_handle(), F_SETFD, FD_CLOEXEC);  // Asio leaves it off
  socket_->bind(at);
  // The drain in read_loop() relies on this: with the queue empty, receive_from must return an
  // error instead of waiting.
  socket_->non_blocking(true);
  boost::system::error_code ignored;
  socket_->set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024), ignored);
  socket_->set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ignored);
  local_ = socket_->local_endpoint();
  return local_;
}

void Server::start() {
  asio::co_spawn(executor_, read_loop(), asio::detached);
}

void Server::stop(std::uint64_t code, std::string_view reason) {
  // Set before closing, so that a wake-up raised by close() returns early in mark() and posts
  // nothing.
  stopped_ = true;
  // The socket must still be open here, as each close() sends its CONNECTION_CLOSE through it.
  for (const auto& entry : entries_) entry->connection->close(code, reason);
  entries_.clear();
  routes_.clear();
  dirty_.clear();
  boost::system::error_code ignored;
  socket_->close(ignored);
}

asio::awaitable<void> Server::read_loop() {
  std::array<std::uint8_t, 65536> buffer{};
  Endpoint from;
  auto alive = alive_;
  for (;;) {
    auto [ec, size] = co_await socket_->async_receive_from(asio::buffer(buffer), from,
                                                           asio::as_tuple(asio::use_awaitable));
    // The flag is tested first because a resumed coroutine may find the server destroyed, and then
    // stopped_ must not be read.
    if (!*alive || stopped_ || ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    handle({buffer.data(), size}, from);
    for (int i = 0; i < drain_limit; ++i) {
      size = socket_->receive_from(asio::buffer(buffer), from, 0, ec);
      if (ec) break;
      handle({buffer.data(), size}, from);
    }
    service();
  }
}

void Server::handle(std::span<const std::uint8_t> packet, const Endpoint& from) {
  ngtcp2_version_cid vc{};
  // A short-header packet does not carry the length of its connection ID, so cid_length has to
  // match the IDs in use or the lookup below misses.
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), cid_length) != 0) return;
  const std::string_view dcid(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  std::shared_ptr<Entry> entry;
  if (const auto found = routes_.find(dcid); found != routes_.end()) {
    entry = found->second;
  } else {
    entry = accept(packet, from);
    if (!entry) return;
  }
  entry->connection->receive(packet, from);
  // Inserted directly, not through mark(), since read_loop() calls service() itself at the end of
  // the batch.
  dirty_.insert(entry);
}

std::shared_ptr<Server::Entry> Server::accept(std::span<const std::uint8_t> packet,
                                              const Endpoint& from) {
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, packet.data(), packet.size()) != 0) return nullptr;
  auto entry = std::make_shared<Entry>();
  Entry* raw = entry.get();
  // The entry owns the connection, which keeps these hooks, so a shared pointer in them would form
  // a cycle and neither would be freed.
  std::weak_ptr<Entry> weak = entry;
  Connection::Hooks hooks{[this, weak, alive = alive_] {
                            if (!*alive) return;
                            if (auto e = weak.lock()) mark(e);
                          },
                          [this, weak](std::string_view cid) {
                            if (auto e = weak.lock()) {
                              e->cids.emplace(cid);
                              routes_[std::string(cid)] = e;
                            }
                          },
                          [this, raw](std::string_view cid) {
                            const auto found = routes_.find(cid);
                            if (found != routes_.end() && found->second.get() == raw)
                              routes_.erase(found);
                            raw->cids.erase(std::string(cid));
                          }};
  auto tls = tls_;
  TlsSessionFactory factory = [tls](ngtcp2_crypto_conn_ref* ref) { return tls->session(ref); };
  auto connection = Connection::server(executor_, socket_, local_, from, header, std::move(factory),
                                       limits_, std::move(hooks));
  if (!connection) {
    // Hooks may have added routes already; left in place, they would lead handle() to an entry
    // with a null connection.
    for (const auto& cid : entry->cids) routes_.erase(cid);
    return nullptr;
  }
  entry->connection = std::move(*connection);
  // Must precede make_peer_, or a wake call made while the peer is being built would be ignored by
  // mark().
  entries_.insert(entry);
  entry->peer = make_peer_(entry->connection, from, [this, weak, alive = alive_] {
    if (!*alive) return;
    if (auto e = weak.lock()) mark(e);
  });
  return entry;
}

void Server::mark(const std::shared_ptr<Entry>& entry) {
  if (stopped_ || !entries_.contains(entry)) return;
  dirty_.insert(entry);
  // Wake-ups are merged: three marks before the posted handler runs cause one service() call.
  if (service_posted_) return;
  service_posted_ = true;
  asio::post(executor_, [this, alive = alive_] {
    if (!*alive) return;
    // Cleared before service() so that a mark made during it posts another run; entries left after
    // its four rounds are picked up there.
    service_posted_ = false;
    service();
  });
}

void Server::service() {
  // A peer's on_change may mark more entries (its own included): go until none is left.
  for (int round = 0; round < 4 && !dirty_.empty(); ++round) {
    auto batch = std::move(dirty_);
    dirty_.clear();
    // The batch holds shared pointers, so an entry stays valid through forget() until the batch is
    // destroyed.
    for (const auto& entry : batch) {
      if (!entries_.contains(entry)) continue;
      if (entry->peer) entry->peer->on_change();
      entry->connection->flush();
      if (entry->connection->closed()) {
        if (entry->peer) entry->peer->on_change();  // lets it see the end
        forget(entry);
      }
    }
  }
}

// The argument must not refer to an element of entries_ or dirty_, since both erase it here;
// service() passes one from its own batch.
void Server::forget(const std::shared_ptr<Entry>& entry) {
  for (const auto& cid : entry->cids) {
    const auto found = routes_.find(cid);
    if (found != routes_.end() && found->second == entry) routes_.erase(found);
  }
  entries_.erase(entry);
  dirty_.erase(entry);
}

}  // namespace ladderscope::quic
