// The listening socket and what all connections share: which client ids are taken, how many
// connections are open, and the faults still to inject.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "options.hpp"

namespace ladderscope::tws_sim {

class DepthBook;
class Session;

class Server {
 public:
  Server(boost::asio::io_context& io, Options options);

  boost::asio::ip::tcp::endpoint listen();
  void start();
  void stop();

  const Options& options() const { return options_; }

  // Claims `client_id` for a new session; false when it is taken.
  bool claim(int client_id);
  void release(int client_id);
  // Established sessions, those that passed the handshake and have not ended.
  int open_sessions() const { return open_sessions_; }
  // Established sessions register themselves, so that their books can be dumped.
  void track(Session* session) { sessions_.insert(session); }
  void untrack(Session* session) { sessions_.erase(session); }
  // The books of every open depth request, for --book-dump.
  std::vector<std::pair<std::string, const DepthBook*>> books() const;
  // True (once per fault) when this connection is to be closed during its handshake.
  bool take_handshake_fault();
  std::uint64_t next_seed() { return options_.seed + sessions_started_++; }

  // One line on stdout per event, flushed, for tests and people watching.
  static void event(const std::string& line);

 private:
  boost::asio::awaitable<void> accept_loop();
  // The --restart-after fault: every connection closed, and none accepted for a while.
  boost::asio::awaitable<void> restart_later();
  void open_acceptor();

  boost::asio::io_context& io_;
  Options options_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::set<int> taken_;
  std::set<Session*> sessions_;
  boost::asio::ip::tcp::endpoint endpoint_;  // where we listen, kept for after a restart
  int handshake_faults_left_;
  int open_sessions_ = 0;
  std::uint64_t sessions_started_ = 0;
};

}  // namespace ladderscope::tws_sim
