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

#include "faults.hpp"
#include "market.hpp"
#include "server.hpp"

namespace ladderscope::tws_sim {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, boost::asio::ip::tcp::socket socket);
  void start();
  // Symbol and book of each SMART or exchange depth request still open and streaming.
  std::vector<std::pair<std::string, const DepthBook*>> depth_books() const;
  // Closes the connection at once, as a gateway going down does.
  void drop() { close(/*flush=*/false); }

 private:
  struct DepthRequest {
    std::string symbol;
    bool smart = true;
    DepthBook book;
    DepthFaultSchedule faults;
    bool live = true;  // false once halted or lost with the link: open, but silent
  };
  struct Stream {
    std::string symbol;
    bool live = true;  // false once lost with the link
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
  // The faults of --depth-reset-after, --link-loss-after and the like due at this step.
  void play_faults();
  void play(const SessionNotice& notice);
  void reset_depth(std::int64_t req_id, DepthRequest& request);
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
  std::map<std::int64_t, Stream> trades_;       // tick-by-tick AllLast requests
  std::map<std::int64_t, Stream> market_data_;  // reqMktData requests
  std::uint64_t ticks_ = 0;
  std::uint64_t clock_ = 0;  // steps since the handshake, the market's held ones included
  SessionTimeline timeline_;
  int depth_requests_ = 0;  // depth requests answered with rows on this connection

  std::deque<std::string> outgoing_;
  bool writing_ = false;
};

}  // namespace ladderscope::tws_sim
