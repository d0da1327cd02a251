// The server end: one UDP socket, connections routed by their connection IDs, and for each an
// application peer that the server calls whenever its connection has news. Runs on one
// single-threaded executor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quic/connection.hpp"
#include "quic/tls.hpp"

namespace ladderscope::quic {

// What the application attaches to one accepted connection.
class ServerPeer {
 public:
  virtual ~ServerPeer() = default;
  // The connection has news (readable bytes, a new stream, room to send, its end). Called
  // outside ngtcp2's callbacks; the server flushes the connection afterwards.
  virtual void on_change() = 0;
};

class Server {
 public:
  // Makes the peer of a new connection; `wake` asks for another on_change call soon (for news
  // that does not come from the network).
  using PeerFactory = std::function<std::shared_ptr<ServerPeer>(
      std::shared_ptr<Connection> connection, const Endpoint& from, std::function<void()> wake)>;

  Server(boost::asio::any_io_executor executor, std::shared_ptr<ServerTls> tls, Limits limits,
         PeerFactory make_peer);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds to a concrete address (not a wildcard: replies must leave from the address the
  // client wrote to). Returns the bound endpoint, port 0 resolved; throws on failure.
  Endpoint listen(const Endpoint& at);
  void start();
  // Closes every connection with `code` and `reason`, and the socket.
  void stop(std::uint64_t code, std::string_view reason);

 private:
  struct Entry {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<ServerPeer> peer;
    std::set<std::string> cids;
  };

  boost::asio::awaitable<void> read_loop();
  void handle(std::span<const std::uint8_t> packet, const Endpoint& from);
  std::shared_ptr<Entry> accept(std::span<const std::uint8_t> packet, const Endpoint& from);
  void mark(const std::shared_ptr<Entry>& entry);
  void service();
  void forget(const std::shared_ptr<Entry>& entry);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<ServerTls> tls_;
  Limits limits_;
  PeerFactory make_peer_;
  std::shared_ptr<Socket> socket_;
  Endpoint local_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> routes_;
  std::set<std::shared_ptr<Entry>> entries_;
  std::set<std::shared_ptr<Entry>> dirty_;
  bool service_posted_ = false;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ladderscope::quic
