/*
 * Runs one end of a QUIC connection on ngtcp2. Packets enter through receive, during which ngtcp2
 * calls back into Callbacks; those file stream bytes, datagrams and new streams for the reader and
 * fire the change hook. Going out, write and send_datagram only queue, and flush turns the queues
 * into packets and then arms the timer, which flushes again when it fires. So a caller must flush
 * after it has received, queued or taken something. Every end of the connection goes through fail,
 * which records the reason in closed_; from then on no packet is read or written.
 */
#include "quic/connection.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <gnutls/crypto.h>

namespace ladderscope::quic {
namespace {

namespace asio = boost::asio;

// Connection IDs of a fixed length, so the server can find the ID in short-header packets.
constexpr std::size_t cid_length = 18;
// Keeps the number of vectors per STREAM frame low: ngtcp2 0.12 leaks retransmitted frames
// with more than three.
constexpr std::size_t max_vectors = 3;
constexpr std::size_t packet_buffer = 1500;

// Nanoseconds of the steady clock. ngtcp2 compares the times it is given with each other, so each
// timestamp passed to it has to come from here.
ngtcp2_tstamp now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void random_bytes(std::uint8_t* dest, std::size_t size) {
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, size);
}

ngtcp2_cid random_cid() {
  ngtcp2_cid cid{};
  cid.datalen = cid_length;
  random_bytes(cid.data, cid_length);
  return cid;
}

// A view into `cid`, not a copy: a hook that wants to keep the ID beyond the call has to copy the
// bytes.
std::string_view cid_bytes(const ngtcp2_cid& cid) {
  return {reinterpret_cast<const char*>(cid.data), cid.datalen};
}

}  // namespace

// ngtcp2's callbacks, with access to the connection they serve.
struct Callbacks {
  // `user` is the `this` that start gave to ngtcp2, so the Connection has to stay at one address
  // for as long as conn_ exists.
  static Connection& self(void* user) { return *static_cast<Connection*>(user); }

  static void rand(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
    random_bytes(dest, size);
  }

  // ngtcp2 wants a further ID that the peer may address us by. The hook hears of it here, so that
  // whoever sorts incoming packets by ID can already find this connection when the first packet
  // with it arrives.
  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                   std::size_t size, void* user) {
    cid->datalen = size;
    random_bytes(cid->data, size);
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    auto& c = self(user);
    if (c.hooks_.cid_added) c.hooks_.cid_added(cid_bytes(*cid));
    return 0;
  }

  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
    auto& c = self(user);
    if (c.hooks_.cid_removed) c.hooks_.cid_removed(cid_bytes(*cid));
    return 0;
  }

  static int handshake_completed(ngtcp2_conn*, void* user) {
    auto& c = self(user);
    gnutls_datum_t alpn{};
    // Without an agreed protocol the handshake counts as failed. The error makes
    // ngtcp2_conn_read_pkt fail in receive, which puts tls_failure_ into the reason: "TLS
    // handshake failed: no ALPN protocol agreed".
    if (gnutls_alpn_get_selected_protocol(c.tls_.get(), &alpn) != 0) {
      c.tls_failure_ = "no ALPN protocol agreed";
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    c.handshake_done_ = true;
    c.changed();
    return 0;
  }

  static int stream_open(ngtcp2_conn*, std::int64_t stream, void* user) {
    auto& c = self(user);
    c.recv_.try_emplace(stream);
    // Bit 0x2 of a stream ID marks a unidirectional stream: stream 5 (binary 101) gets a send side
    // as well, stream 3 (binary 11) only a receive side.
    if ((stream & 0x2) == 0) c.send_.try_emplace(stream);  // bidirectional: we may answer
    c.incoming_.push_back(Incoming{Incoming::Kind::stream, {}, stream});
    c.changed();
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream,
                              std::uint64_t, const std::uint8_t* data, std::size_t size, void* user,
                              void*) {
    auto& c = self(user);
    const auto found = c.recv_.find(stream);
    if (found == c.recv_.end()) {
      // A stream we have discarded: its late bytes go, and so does their credit.
      ngtcp2_conn_extend_max_offset(conn, size);
      return 0;
    }
    // ngtcp2 delivers a stream's bytes in order, so the offset is not needed. Their credit is not
    // returned here but in take, which holds the peer to the windows set in start when the reader
    // is slow.
    found->second.data.append(reinterpret_cast<const char*>(data), size);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) found->second.fin = true;
    c.changed();
    return 0;
  }

  static int stream_reset(ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t,
                          void* user, void*) {
    auto& c = self(user);
    // Only marks the end: bytes that came before the reset stay in the buffer and can still be
    // taken.
    if (const auto found = c.recv_.find(stream); found != c.recv_.end()) found->second.reset = true;
    c.changed();
    return 0;
  }

  static int stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t stream, std::uint64_t,
                          void* user, void*) {
    auto& c = self(user);
    // The two must go together, since write_one looks up every ID in writable_ with send_.at,
    // which throws for a missing one. The receive side stays, marked as ended, until discard, so
    // that a late reader still gets its bytes.
    c.send_.erase(stream);
    c.writable_.erase(stream);
    if (const auto found = c.recv_.find(stream); found != c.recv_.end()) found->second.reset = true;
    c.changed();
    return 0;
  }

  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream, std::uint64_t offset,
                                      std::uint64_t size, void* user, void*) {
    auto& c = self(user);
    const auto found = c.send_.find(stream);
    if (found == c.send_.end()) return 0;
    auto& s = found->second;
    const std::uint64_t acked = offset + size;
    // ngtcp2 keeps pointers to the bytes it sent, for retransmission, so a chunk may go only once
    // all of it is acknowledged. With base 0 and chunks of 100 and 50 bytes, an acknowledgement up
    // to 120 frees the first and moves base to 100; the second waits for 150.
    while (!s.chunks.empty() && s.base + s.chunks.front().size() <= acked) {
      s.base += s.chunks.front().size();
      s.chunks.pop_front();
    }
    return 0;
  }

  static int extend_max_stream_data(ngtcp2_conn*, std::int64_t stream, std::uint64_t, void* user,
                                    void*) {
    auto& c = self(user);
    const auto found = c.send_.find(stream);
    // Undoes what write_one did when the stream ran out of credit. Nothing is sent here; the next
    // flush finds the stream in writable_ again.
    if (found != c.send_.end() && found->second.blocked) {
      found->second.blocked = false;
      c.writable_.insert(stream);
    }
    return 0;
  }

  static int extend_max_local_streams_uni(ngtcp2_conn*, std::uint64_t, void* user) {
    // open_uni_stream gives nothing while the peer's stream limit is used up; this notice tells
    // its caller that another try may succeed.
    self(user).changed();
    return 0;
  }

  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size,
                           void* user) {
    auto& c = self(user);
    // Datagrams are unreliable anyway; a reader this far behind loses the newest ones.
    if (c.datagram_bytes_ + size > c.limits_.datagram_buffer) return 0;
    c.datagram_bytes_ += size;
    c.incoming_.push_back(Incoming{Incoming::Kind::datagram,
                                   std::string(reinterpret_cast<const char*>(data), size), -1});
    c.datagrams_arrived_ = true;  // one notice for the packet's datagrams, after it is read
    return 0;
  }
};

ngtcp2_callbacks Connection::callbacks(bool server) {
  // 0.12 has fewer members than later versions: assigned by name, never by position.
  ngtcp2_callbacks cb{};
  // The roles differ only in how the handshake begins: a client produces the first Initial and may
  // be sent a Retry, a server has to answer an Initial.
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  // The ngtcp2_crypto helpers above do the packet protection and drive the TLS session; from here
  // on the callbacks are ours and keep this object's tables.
  cb.rand = Callbacks::rand;
  cb.get_new_connection_id = Callbacks::get_new_connection_id;
  cb.remove_connection_id = Callbacks::remove_connection_id;
  cb.handshake_completed = Callbacks::handshake_completed;
  cb.stream_open = Callbacks::stream_open;
  cb.recv_stream_data = Callbacks::recv_stream_data;
  cb.stream_reset = Callbacks::stream_reset;
  cb.stream_close = Callbacks::stream_close;
  cb.acked_stream_data_offset = Callbacks::acked_stream_data_offset;
  cb.extend_max_stream_data = Callbacks::extend_max_stream_data;
  cb.extend_max_local_streams_uni = Callbacks::extend_max_local_streams_uni;
  cb.recv_datagram = Callbacks::recv_datagram;
  return cb;
}

Connection::Connection(asio::any_io_executor executor, std::shared_ptr<Socket> socket,
                       Endpoint local, Endpoint remote, const Limits& limits, Hooks hooks)
    : executor_(executor),
      socket_(std::move(socket)),
      local_(local),
      remote_(remote),
      limits_(limits),
      hooks_(std::move(hooks)),
      timer_(executor) {}

// start can fail at the TLS session, before there is an ngtcp2 connection, hence the check. The
// peer is told nothing here; that takes a call to close beforehand.
Connection::~Connection() {
  if (conn_) ngtcp2_conn_del(conn_);
}

Result<std::shared_ptr<Connection>> Connection::client(asio::any_io_executor executor,
                                                       std::shared_ptr<Socket> socket,
                                                       Endpoint local, Endpoint remote,
                                                       TlsSessionFactory tls, const Limits& limits,
                                                       Hooks hooks) {
  std::shared_ptr<Connection> c(
      new Connection(executor, std::move(socket), local, remote, limits, std::move(hooks)));
  const Status started = c->start(false, nullptr, tls);
  if (!started) return started.error();
  return c;
}

Result<std::shared_ptr<Connection>> Connection::server(
    asio::any_io_executor executor, std::shared_ptr<Socket> socket, Endpoint local, Endpoint remote,
    const ngtcp2_pkt_hd& initial, TlsSessionFactory tls, const Limits& limits, Hooks hooks) {
  std::shared_ptr<Connection> c(
      new Connection(executor, std::move(socket), local, remote, limits, std::move(hooks)));
  const Status started = c->start(true, &initial, tls);
  if (!started) return started.error();
  return c;
}

// Leads ngtcp2's crypto helpers from the TLS session back to the connection. conn_ is looked up at
// each call because start creates the session before it.
ngtcp2_conn* Connection::get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Connection*>(ref->user_data)->conn_;
}

// Points into local_ and remote_ rather than copying them, so the result is good only while this
// object lives.
ngtcp2_path Connection::path() {
  return ngtcp2_path{
      {const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(local_.data())),
       static_cast<ngtcp2_socklen>(local_.size())},
      {const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(remote_.data())),
       static_cast<ngtcp2_socklen>(remote_.size())},
      nullptr};
}

// The order matters: the session is created with a pointer to ref_, so that is filled in first,
// and conn_ must exist before the session can be attached to it. `initial` is read only for a
// server; a client passes null.
Status Connection::start(bool server, const ngtcp2_pkt_hd* initial, TlsSessionFactory& tls) {
  server_ = server;
  ref_.get_conn = &Connection::get_conn;
  ref_.user_data = this;
  auto session = tls(&ref_);
  if (!session) return session.error();
  tls_ = std::move(*session);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now();

  // ngtcp2's defaults allow no streams and no data at all: every window is set here.
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Local means the streams this end opens and remote those the peer opens; both kinds get the
  // same window.
  params.initial_max_stream_data_bidi_local = limits_.max_stream_data_bidi;
  params.initial_max_stream_data_bidi_remote = limits_.max_stream_data_bidi;
  params.initial_max_stream_data_uni = limits_.max_stream_data_uni;
  params.initial_max_data = limits_.max_data;
  params.initial_max_streams_bidi = limits_.max_streams_bidi;
  params.initial_max_streams_uni = limits_.max_streams_uni;
  // The count is taken as milliseconds while ngtcp2 reckons in nanoseconds: 30,000 becomes
  // 30,000,000,000.
  params.max_idle_timeout =
      static_cast<ngtcp2_duration>(limits_.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  params.max_datagram_frame_size = limits_.max_datagram_frame;

  const ngtcp2_callbacks cb = callbacks(server);
  const ngtcp2_cid scid = random_cid();
  const ngtcp2_path p = path();
  int rv = 0;
  if (server) {
    // The client compares this with the ID it put into its first packet and gives up the handshake
    // when they differ.
    params.original_dcid = initial->dcid;
    params.stateless_reset_token_present = 1;
    random_bytes(params.stateless_reset_token, NGTCP2_STATELESS_RESET_TOKENLEN);
    // The client's source ID is the address for our packets, so it takes the destination's place
    // here.
    rv = ngtcp2_conn_server_new(&conn_, &initial->scid, &scid, &p, initial->version, &cb, &settings,
                                &params, nullptr, this);
  } else {
    // The server has not named an ID yet, so the client invents one for its first packets.
    const ngtcp2_cid dcid = random_cid();
    rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                &params, nullptr, this);
  }
  if (rv != 0)
    return Error(fmt::format("cannot create the QUIC connection: {}", ngtcp2_strerror(rv)));
  ngtcp2_conn_set_tls_native_handle(conn_, tls_.get());
  if (server && hooks_.cid_added) {
    // The client's retransmitted Initials still carry the ID it chose.
    hooks_.cid_added(cid_bytes(initial->dcid));
    hooks_.cid_added(cid_bytes(scid));
  }
  return {};
}

// Takes one packet and may run many callbacks before it returns. It sends no acknowledgements
// itself, so a caller can feed it a whole batch and flush once at the end.
void Connection::receive(std::span<const std::uint8_t> packet, const Endpoint& from) {
  if (closed_) return;
  if (from != remote_) return;  // no migration: the path stays the one we started on
  const ngtcp2_path p = path();
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &p, &info, packet.data(), packet.size(), now());
  // Done before rv is judged, so datagrams that preceded an error in the same packet are still
  // announced.
  if (std::exchange(datagrams_arrived_, false)) changed();
  if (rv == 0) return;
  // The peer has closed the connection; nothing may be sent in reply, so only its reason is
  // recorded.
  if (rv == NGTCP2_ERR_DRAINING) {
    fail(describe_peer_close());
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN) {  // ngtcp2 asks for silence
    fail(ngtcp2_strerror(rv));
    return;
  }
  // Our own failure: tell the peer why before going.
  ngtcp2_connection_close_error error;
  std::string why;
  if (rv == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &error, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    // The most telling cause wins: a certificate that failed verification, then a failure noted by
    // our own callback, then the general message.
    const std::string verification = verification_failure(tls_.get());
    why = "TLS handshake failed: " + (!verification.empty()   ? verification
                                      : !tls_failure_.empty() ? tls_failure_
                                                              : std::string("crypto error"));
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
    why = tls_failure_.empty() ? std::string(ngtcp2_strerror(rv))
                               : "TLS handshake failed: " + tls_failure_;
  }
  std::array<std::uint8_t, packet_buffer> buffer{};
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, nullptr, buffer.data(),
                                                    buffer.size(), &error, now());
  if (n > 0) send_packet(buffer.data(), static_cast<std::size_t>(n));
  fail(why);
}

void Connection::send_packet(const std::uint8_t* data, std::size_t size) {
  // A full socket buffer loses the packet, which QUIC's loss recovery then resends.
  boost::system::error_code ignored;
  socket_->send_to(asio::buffer(data, size), remote_, 0, ignored);
}

// Builds a single packet and returns its length, 0 when nothing can go now, or a negative ngtcp2
// error. With the MORE flag ngtcp2 answers WRITE_MORE while the packet has room, and the loop then
// adds the next item to the same packet. Datagrams go first and streams follow once that queue is
// empty. The ngtcp2 errors that concern a single item are handled in the loop; others reach flush,
// which ends the connection.
ngtcp2_ssize Connection::write_one(std::uint8_t* buffer, std::size_t size,
                                   ngtcp2_path_storage& ps) {
  for (;;) {
    const ngtcp2_tstamp ts = now();
    if (!datagrams_out_.empty()) {
      std::string& front = datagrams_out_.front();
      ngtcp2_vec vec{reinterpret_cast<std::uint8_t*>(front.data()), front.size()};
      int accepted = 0;
      const auto n = ngtcp2_conn_writev_datagram(conn_, &ps.path, nullptr, buffer, size, &accepted,
                                                 NGTCP2_WRITE_DATAGRAM_FLAG_MORE, ++datagram_ids_,
                                                 &vec, 1, ts);
      // A datagram that was not taken, say because the packet had no room left, stays at the front
      // and is offered again for the next packet.
      if (accepted) datagrams_out_.pop_front();
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
        // Larger than the peer takes, or it takes none: it can never go.
        if (!accepted) datagrams_out_.pop_front();
        continue;
      }
      return n;
    }
    if (!writable_.empty()) {
      const std::int64_t id = *writable_.begin();
      SendStream& s = send_.at(id);
      std::array<ngtcp2_vec, max_vectors> vecs{};
      std::size_t count = 0;
      std::uint64_t at = s.base;
      std::uint64_t covered = s.written;
      // Gathers what is not yet written from the unacknowledged chunks. With base 100, written 120
      // and chunks of 50 and 80 bytes, the first gives its last 30 bytes and the second all 80, so
      // covered ends at 230. Chunks beyond max_vectors wait for another round.
      for (std::string& chunk : s.chunks) {
        const std::uint64_t end = at + chunk.size();
        if (end > s.written && count < max_vectors) {
          const std::uint64_t skip = s.written > at ? s.written - at : 0;
          vecs[count++] = ngtcp2_vec{reinterpret_cast<std::uint8_t*>(chunk.data()) + skip,
                                     static_cast<std::size_t>(chunk.size() - skip)};
          covered = end;
        }
        at = end;
      }
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      // FIN may go along only when the vectors reach the end of the queued data; otherwise it
      // would cut off the chunks left for later rounds.
      const bool all = covered == s.total;
      if (s.fin && all) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      ngtcp2_ssize taken = -1;
      const auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, nullptr, buffer, size, &taken,
                                               flags, id, vecs.data(), count, ts);
      // A bare FIN takes 0 bytes, so 0 counts as written and -1 means that no stream frame went
      // into the packet. FIN is out only if all the bytes before it were taken too.
      if (taken >= 0) {
        s.written += static_cast<std::uint64_t>(taken);
        if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s.written == s.total) s.fin_written = true;
      }
      // A stream with nothing left must leave the set, or the loop would go on offering it.
      if (s.written == s.total && (!s.fin || s.fin_written)) writable_.erase(id);
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // Stays out of writable_ until extend_max_stream_data clears the flag; write respects the
        // flag as well.
        s.blocked = true;
        writable_.erase(id);
        continue;
      }
      // The sending side is gone for good. After the erase a later write gets "stream is closed",
      // stream_data_pending no longer counts it, and `s` refers to nothing.
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        writable_.erase(id);
        send_.erase(id);
        continue;
      }
      return n;
    }
    // Stream -1 offers no data: ngtcp2 completes the packet begun above, or writes one with just
    // its own frames, such as acknowledgements.
    return ngtcp2_conn_writev_stream(conn_, &ps.path, nullptr, buffer, size, nullptr, 0, -1,
                                     nullptr, 0, ts);
  }
}

void Connection::flush() {
  if (!conn_ || closed_) return;
  std::array<std::uint8_t, packet_buffer> buffer{};
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  // The quantum is in bytes: 12,000 allows 10 packets, and anything under 1,200 still allows one.
  const std::size_t burst = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / 1200);
  for (std::size_t i = 0; i < burst; ++i) {
    const auto n = write_one(buffer.data(), buffer.size(), ps);
    if (n < 0) {
      fail(ngtcp2_strerror(static_cast<int>(n)));
      return;
    }
    if (n == 0) break;
    send_packet(buffer.data(), static_cast<std::size_t>(n));
  }
  // Lets ngtcp2 pace the next burst. The time it chooses is part of the expiry that arm_timer
  // reads, so this comes first; a burst stopped by its limit continues from on_timer.
  ngtcp2_conn_update_pkt_tx_time(conn_, now());
  arm_timer();
}

void Connection::arm_timer() {
  if (closed_) return;
  // Each packet moves the expiry (the idle timeout, an acknowledgement's delay), mostly later.
  // A timer that fires no later than needed stays as it is: firing early costs one look at
  // the expiry, where re-arming would cost a system call for every packet.
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  // Armed for 100 ms while the expiry has moved to 150 ms, the timer is left alone; on_timer then
  // finds nothing due at 100, and its flush arms it for 150.
  if (timer_at_ <= expiry) return;
  timer_at_ = expiry;
  const ngtcp2_tstamp at = now();
  // An expiry already past gives 0 and fires at once, where the unsigned subtraction would wrap
  // round. Setting a new time also cancels the earlier wait, whose handler leaves at the `ec`
  // check.
  timer_.expires_after(std::chrono::nanoseconds(expiry > at ? expiry - at : 0));
  // The weak pointer keeps a waiting timer from holding the connection alive.
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void Connection::on_timer() {
  // Has to come first: with the old time still in place, arm_timer would take the spent timer for
  // a running one and not arm it again.
  timer_at_ = no_timer;
  if (closed_) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, now());
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    fail("timed out");
    return;
  }
  if (rv != 0) {
    fail(ngtcp2_strerror(rv));
    return;
  }
  // Handling the expiry only updates ngtcp2's state; the probes, resent data or acknowledgements
  // it calls for go out here.
  flush();
}

// The first reason stands and later ones are ignored. closed_ is set before the hook runs, so
// whoever it wakes already sees the end.
void Connection::fail(std::string why) {
  if (closed_) return;
  closed_ = std::move(why);
  timer_.cancel();
  changed();
}

void Connection::changed() {
  // Often reached from within an ngtcp2 callback, where reading or writing packets is not allowed,
  // so the hook should just pass the news on.
  if (hooks_.on_change) hooks_.on_change();
}

std::string Connection::describe_peer_close() const {
  ngtcp2_connection_close_error error{};
  ngtcp2_conn_get_connection_close_error(conn_, &error);
  const std::string reason(reinterpret_cast<const char*>(error.reason), error.reasonlen);
  const char* kind = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                         ? "application"
                         : "transport";
  return fmt::format("closed by peer: {} error code={} reason=\"{}\"", kind, error.error_code,
                     reason);
}

std::optional<Incoming> Connection::next_incoming() {
  if (incoming_.empty()) return std::nullopt;
  Incoming next = std::move(incoming_.front());
  incoming_.pop_front();
  // Takes off what recv_datagram added, which makes room for new datagrams; streams in the queue
  // were never counted.
  if (next.kind == Incoming::Kind::datagram) datagram_bytes_ -= next.datagram.size();
  return next;
}

std::size_t Connection::buffered(std::int64_t stream) const {
  const auto found = recv_.find(stream);
  return found == recv_.end() ? 0 : found->second.data.size() - found->second.read;
}

// True says that no more will arrive, not that the buffer is empty: a reader looks at buffered
// first, as Client::read_exact does.
bool Connection::stream_ended(std::int64_t stream) const {
  const auto found = recv_.find(stream);
  return closed_ || found == recv_.end() || found->second.fin || found->second.reset;
}

std::string Connection::take(std::int64_t stream, std::size_t max) {
  const auto found = recv_.find(stream);
  if (found == recv_.end()) return {};
  RecvStream& s = found->second;
  const std::size_t n = std::min(max, s.data.size() - s.read);
  std::string out = s.data.substr(s.read, n);
  s.read += n;
  // Taken bytes are dropped when the buffer is used up, or once they exceed both 64 KiB and half
  // of it, so the bytes moved are always fewer than those consumed. Of 200,000 bytes, 90,000 read
  // changes nothing, while 110,000 read moves the other 90,000 to the front.
  if (s.read == s.data.size()) {
    s.data.clear();
    s.read = 0;
  } else if (s.read > 64 * 1024 && s.read * 2 > s.data.size()) {
    s.data.erase(0, s.read);
    s.read = 0;
  }
  // The bytes count against both the stream's window and the connection's, so both are extended.
  // The peer learns of it with the next flush.
  if (n > 0 && !closed_) {
    ngtcp2_conn_extend_max_stream_offset(conn_, stream, n);
    ngtcp2_conn_extend_max_offset(conn_, n);
  }
  return out;
}

// The lowest bit of an ID names the opener, 1 for the server: on a client, stream 3 is the peer's
// and stream 2 our own.
bool Connection::is_peer_uni(std::int64_t stream) const {
  const bool uni = (stream & 0x2) != 0;
  const bool server_opened = (stream & 0x1) != 0;
  return uni && server_opened != server_;
}

void Connection::discard(std::int64_t stream) {
  const auto found = recv_.find(stream);
  if (found == recv_.end()) return;
  const std::size_t unread = found->second.data.size() - found->second.read;
  const bool complete = found->second.fin || found->second.reset;
  // Erased before anything else arrives, so recv_stream_data treats later bytes as discarded. A
  // second discard finds no entry and returns above, which keeps the stream credit below from
  // being granted twice.
  recv_.erase(found);
  if (closed_) return;
  // Unread bytes still occupy the connection's window, which would otherwise shrink with each
  // discarded stream.
  if (unread > 0) ngtcp2_conn_extend_max_offset(conn_, unread);
  if (!complete) ngtcp2_conn_shutdown_stream_read(conn_, stream, 0);
  // The peer may open another stream in its place. ngtcp2 0.12 never closes a peer-opened uni
  // stream (fixed in 0.14), so its own close callback cannot be where the credit comes back.
  if (is_peer_uni(stream)) ngtcp2_conn_extend_max_streams_uni(conn_, 1);
}

Result<std::int64_t> Connection::open_bidi_stream() {
  if (closed_) return Error(*closed_);
  std::int64_t id = -1;
  const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
  if (rv != 0) return Error(fmt::format("cannot open a stream: {}", ngtcp2_strerror(rv)));
  send_.try_emplace(id);
  recv_.try_emplace(id);
  return id;
}

// Gets no receive entry, since nothing comes back on it; stream_ended is therefore true for it
// from the start. An empty result covers both a closed connection and a used-up stream limit.
std::optional<std::int64_t> Connection::open_uni_stream() {
  if (closed_) return std::nullopt;
  std::int64_t id = -1;
  if (ngtcp2_conn_open_uni_stream(conn_, &id, nullptr) != 0) return std::nullopt;
  send_.try_emplace(id);
  return id;
}

// Queues only; nothing leaves before a flush. Empty `bytes` with `fin` ends the stream without
// further data, and after `fin` each further write is refused. `total` counts all bytes ever
// queued, including those acknowledged and freed since.
Status Connection::write(std::int64_t stream, std::string bytes, bool fin) {
  if (closed_) return Error(*closed_);
  const auto found = send_.find(stream);
  if (found == send_.end()) return Error("stream is closed");
  SendStream& s = found->second;
  if (s.fin) return Error("stream is finished");
  s.total += bytes.size();
  if (!bytes.empty()) s.chunks.push_back(std::move(bytes));
  s.fin = fin;
  if (!s.blocked) writable_.insert(stream);
  return {};
}

// False means that ngtcp2 has taken everything, not that the peer has received it.
bool Connection::stream_data_pending() const {
  return std::any_of(send_.begin(), send_.end(), [](const auto& entry) {
    const SendStream& s = entry.second;
    return s.written < s.total || (s.fin && !s.fin_written);
  });
}

// The peer's parameters are relied on only after the handshake, so the answer is 0 until then, as
// it is for a peer that takes no datagrams. The limit applies to the whole frame, header included.
std::size_t Connection::max_datagram() const {
  if (closed_ || !handshake_done_) return 0;
  const ngtcp2_transport_params* params = ngtcp2_conn_get_remote_transport_params(conn_);
  return params ? static_cast<std::size_t>(params->max_datagram_frame_size) : 0;
}

void Connection::send_datagram(std::string payload) {
  if (closed_) return;
  // No size check here: write_one silently drops a datagram that the peer cannot take.
  datagrams_out_.push_back(std::move(payload));
}

// Sends the close packet at once, without a flush, so data still queued is lost;
// stream_data_pending tells beforehand whether there is some.
void Connection::close(std::uint64_t code, std::string_view reason) {
  if (!conn_ || closed_) return;
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_set_application_error(
      &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  std::array<std::uint8_t, packet_buffer> buffer{};
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, nullptr, buffer.data(),
                                                    buffer.size(), &error, now());
  if (n > 0) send_packet(buffer.data(), static_cast<std::size_t>(n));
  fail(fmt::format("closed locally: code={} reason=\"{}\"", code, reason));
}

// Ends the connection without a packet to the peer, for when the socket itself has failed; the
// change hook still fires.
void Connection::abandon(std::string why) {
  fail(std::move(why));
}

}  // namespace ladderscope::quic
