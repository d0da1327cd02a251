// One QUIC connection on ngtcp2, for either end, driven from one Asio executor (a strand): the
// owner feeds it the UDP packets addressed to it and it writes its own packets to a shared
// socket. It buffers what the peer sends (stream bytes, datagrams) for the owner to take, and
// only gives the peer new flow-control credit for bytes the owner has taken, so a reader that
// falls behind holds the peer back instead of growing this buffer. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "error.hpp"
#include "quic/tls.hpp"

namespace ladderscope::quic {

using Endpoint = boost::asio::ip::udp::endpoint;
using Socket = boost::asio::ip::udp::socket;

// Something the peer started, in the order it arrived.
struct Incoming {
  enum class Kind { datagram, stream };
  Kind kind = Kind::datagram;
  std::string datagram;         // Kind::datagram
  std::int64_t stream_id = -1;  // Kind::stream: a stream the peer opened
};

// Transport parameters and windows of one end.
struct Limits {
  std::uint64_t max_data = 4 * 1024 * 1024;  // bytes buffered over all streams
  std::uint64_t max_stream_data_uni = 1024 * 1024 + 64 * 1024;
  std::uint64_t max_stream_data_bidi = 256 * 1024;
  std::uint64_t max_streams_uni = 1000;  // peer-opened uni streams in flight
  std::uint64_t max_streams_bidi = 0;    // peer-opened bidi streams
  std::uint64_t max_datagram_frame = 65535;
  std::size_t datagram_buffer = 1250 * 1000;  // unread datagram bytes kept; newer ones dropped
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Hooks {
    std::function<void()> on_change;  // something became readable, or the state changed
    // Server: new and retired connection IDs, for routing the shared socket's packets.
    std::function<void(std::string_view cid)> cid_added;
    std::function<void(std::string_view cid)> cid_removed;
  };

  // A client connection; the first flush() sends its Initial packet.
  static Result<std::shared_ptr<Connection>> client(boost::asio::any_io_executor executor,
                                                    std::shared_ptr<Socket> socket, Endpoint local,
                                                    Endpoint remote, TlsSessionFactory tls,
                                                    const Limits& limits, Hooks hooks);
  // A server connection for a client's first Initial packet (already checked by ngtcp2_accept).
  static Result<std::shared_ptr<Connection>> server(boost::asio::any_io_executor executor,
                                                    std::shared_ptr<Socket> socket, Endpoint local,
                                                    Endpoint remote, const ngtcp2_pkt_hd& initial,
                                                    TlsSessionFactory tls, const Limits& limits,
                                                    Hooks hooks);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Processes one received packet, then sends what became due.
  void receive(std::span<const std::uint8_t> packet, const Endpoint& from);
  // Writes every packet ngtcp2 has ready (within congestion control and pacing) and re-arms the
  // timer.
  void flush();

  bool handshake_done() const { return handshake_done_; }
  // Why the connection is over; nothing while it lives.
  const std::optional<std::string>& closed() const { return closed_; }

  // --- receiving
  std::optional<Incoming> next_incoming();
  bool has_incoming() const { return !incoming_.empty(); }
  std::size_t buffered(std::int64_t stream) const;
  // True when the stream will bring no more bytes than those buffered (end, reset, discarded,
  // or the connection is over).
  bool stream_ended(std::int64_t stream) const;
  // Takes up to `max` buffered bytes and gives the peer credit for them.
  std::string take(std::int64_t stream, std::size_t max);
  // Done with a peer stream: asks the peer to stop sending on it, forgets its bytes and lets
  // the peer open another stream in its place.
  void discard(std::int64_t stream);

  // --- sending
  Result<std::int64_t> open_bidi_stream();
  // Opens a uni stream if the peer's stream limit allows it; nothing when it does not yet (the
  // on_change hook runs when it may).
  std::optional<std::int64_t> open_uni_stream();
  // Queues bytes on a stream (and its end when `fin`); they are kept until the peer acks them.
  Status write(std::int64_t stream, std::string bytes, bool fin = false);
  // Streams whose bytes are not all acknowledged yet.
  std::size_t unfinished_streams() const { return send_.size(); }
  // Whether some stream bytes (or a stream's end) have not been handed to ngtcp2 yet.
  bool stream_data_pending() const;
  // The largest datagram the peer accepts; 0 when it accepts none.
  std::size_t max_datagram() const;
  void send_datagram(std::string payload);
  std::size_t queued_datagrams() const { return datagrams_out_.size(); }
  // Closes with an application error code and reason, sending CONNECTION_CLOSE at once.
  void close(std::uint64_t code, std::string_view reason);
  // Drops the connection without a word to the peer.
  void abandon(std::string why);

  std::string describe_peer_close() const;

 private:
  struct RecvStream {
    std::string data;
    std::size_t read = 0;
    bool fin = false;
    bool reset = false;
  };
  struct SendStream {
    std::deque<std::string> chunks;  // chunks.front() starts at `base`
    std::uint64_t base = 0;
    std::uint64_t written = 0;  // bytes handed to ngtcp2
    std::uint64_t total = 0;    // bytes queued
    bool fin = false;
    bool fin_written = false;
    bool blocked = false;  // by flow control; cleared when the peer extends it
  };

  Connection(boost::asio::any_io_executor executor, std::shared_ptr<Socket> socket, Endpoint local,
             Endpoint remote, const Limits& limits, Hooks hooks);
  Status start(bool server, const ngtcp2_pkt_hd* initial, TlsSessionFactory& tls);
  ngtcp2_path path();
  void send_packet(const std::uint8_t* data, std::size_t size);
  void arm_timer();
  void on_timer();
  void fail(std::string why);
  void changed();
  // Writes one packet; 0 when there is nothing to write, negative on a fatal error.
  ngtcp2_ssize write_one(std::uint8_t* buffer, std::size_t size, ngtcp2_path_storage& ps);
  bool is_peer_uni(std::int64_t stream) const;

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  static ngtcp2_callbacks callbacks(bool server);
  friend struct Callbacks;

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Socket> socket_;
  Endpoint local_;
  Endpoint remote_;
  Limits limits_;
  Hooks hooks_;
  boost::asio::steady_timer timer_;
  // When the armed timer fires (ngtcp2's clock); no_timer when none is armed.
  static constexpr ngtcp2_tstamp no_timer = UINT64_MAX;
  ngtcp2_tstamp timer_at_ = no_timer;
  ngtcp2_crypto_conn_ref ref_{};
  TlsSession tls_;
  ngtcp2_conn* conn_ = nullptr;
  bool server_ = false;
  bool handshake_done_ = false;
  std::optional<std::string> closed_;
  std::string tls_failure_;

  std::deque<Incoming> incoming_;
  std::size_t datagram_bytes_ = 0;
  bool datagrams_arrived_ = false;  // during the packet being read
  std::map<std::int64_t, RecvStream> recv_;
  std::map<std::int64_t, SendStream> send_;
  std::set<std::int64_t> writable_;  // streams with bytes or an end not yet handed to ngtcp2
  std::deque<std::string> datagrams_out_;
  std::int64_t datagram_ids_ = 0;
};

}  // namespace ladderscope::quic
