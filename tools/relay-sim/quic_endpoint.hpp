#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "event_log.hpp"
#include "hub.hpp"
#include "l2_session.hpp"

namespace ladderscope::quic {
class Server;
}

namespace ladderscope::sim {

struct QuicSettings {
  // How envelopes travel: as datagrams when they fit (streams otherwise), all on streams, or
  // every other one on a stream.
  enum class Mode { datagram, stream, mixed };

  std::optional<std::uint16_t> port;  // serve QUIC when set; 0 picks a free one
  std::string host = "127.0.0.1";
  std::string cert_file;  // PEM
  std::string key_file;
  std::optional<std::string> api_key;  // when set, the auth line must carry it
  Mode mode = Mode::datagram;
  bool wrong_auth_answer = false;  // answer every auth line without the ok value
  bool long_auth_answer = false;   // answer with 5000 bytes and no line feed
  L2Settings l2;
};

// The relay's QUIC endpoint: a JSON-line control stream (auth, then subscriptions), then the
// same market as the WebSocket endpoint, one envelope per datagram or per uni stream.
class QuicEndpoint {
 public:
  QuicEndpoint(boost::asio::any_io_executor executor, QuicSettings settings,
               std::shared_ptr<MarketHub> hub, EventLog& log);
  ~QuicEndpoint();

  // Binds; throws on failure. Returns the bound endpoint (port 0 resolved).
  boost::asio::ip::udp::endpoint listen();
  void start();
  // Closes every connection (application code 0) and the socket.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<quic::Server> server_;
};

}  // namespace ladderscope::sim
