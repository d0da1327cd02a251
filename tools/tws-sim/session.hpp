// One client connection: the handshake, then requests in and market data out.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "market.hpp"
#include "server.hpp"

namespace ladderscope::tws_sim {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, boost::asio::ip::tcp::socket socket);
  void start();
  // Symbol and book of each SMART or exchange depth request still open.
  std::vector<std::pair<std::string, const DepthBook*>> depth_books() const;

 private:
  struct DepthRequest {
    std::string symbol;
    bool smart = true;
    DepthBook book;
  };

  boost::asio::awaitable<void> run();
  boost::asio::awaitable<bool> handshake();
  // The --hang-handshake fault: reads until the client closes, never answers.
  boost::asio::awaitable<void> hang();
  boost::asio::awaitable<bool> read_frame(std::string& payload);
  void handle(const std::string& payload);
  void on_contract_details(std::int64_t req_id, const std::string& symbol);
  void on_depth(std::int64_t req_id, const std::string& symbol, int rows, bool smart);
  void on_market_data(std::int64_t req_id, const std::string& symbol);
  boost::asio::awaitable<void> tick_loop();
  boost::asio::awaitable<void> drop_later();
  void send_depth_changes(std::int64_t req_id, const DepthRequest& request,
                          const std::vector<RowChange>& changes);
  SymbolMarket& market(const std::string& symbol);

  void send(std::string frame);
  boost::asio::awaitable<void> write_loop();
  // Closes the socket and frees the client id; with `flush`, once the queued frames are out.
  void close(bool flush);

  Server& server_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer ticker_;
  sim::Random random_;
  int sv_ = 0;
  int client_id_ = 0;
  bool established_ = false;
  bool closing_ = false;  // close once the queued frames are out
  bool closed_ = false;
  bool counting_ = false;  // messages count towards --half-frame-after once the handshake is done
  int sent_after_handshake_ = 0;
  bool stalled_ = false;  // half a frame went out: nothing more is sent

  std::map<std::string, SymbolMarket> markets_;
  std::map<std::int64_t, DepthRequest> depth_;
  std::map<std::int64_t, std::string> trades_;       // tick-by-tick AllLast requests
  std::map<std::int64_t, std::string> market_data_;  // reqMktData requests
  std::uint64_t ticks_ = 0;

  std::deque<std::string> outgoing_;
  bool writing_ = false;
};

}  // namespace ladderscope::tws_sim
