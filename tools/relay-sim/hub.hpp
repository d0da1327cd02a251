#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "market.hpp"
#include "market/book.hpp"
#include "messages.hpp"

namespace ladderscope::sim {

// Someone who wants a symbol's market messages as they happen: a client session of any
// transport. Called on the hub's executor; it must only queue, never block.
class MarketWatcher {
 public:
  virtual void on_market_message(const MarketMessage& message) = 0;

 protected:
  ~MarketWatcher() = default;
};

struct HubSettings {
  std::uint64_t seed = 1;
  double messages_per_second = 50.0;  // per symbol
  std::uint64_t step_limit = 0;       // steps per market, then it holds still; 0 = no limit
  double trade_share = 0.0;           // share of steps that trade; 0 = the market's own mix
  bool mark_trades = false;           // trade times become unique marks "T0000001", ...
};

// Every symbol's market, shared by all connections that watch it. A market starts at its first
// watcher, advances on its own timer while anyone watches, pauses otherwise, and is kept (with
// its book) for the life of the process. Single-threaded: everything runs on one executor.
class MarketHub {
 public:
  MarketHub(boost::asio::any_io_executor executor, HubSettings settings);
  ~MarketHub();
  MarketHub(const MarketHub&) = delete;
  MarketHub& operator=(const MarketHub&) = delete;

  // Registers the watcher and returns the market, whose current state the caller sends first.
  const SymbolMarket& watch(const std::string& symbol, MarketWatcher& watcher);
  void unwatch(const std::string& symbol, MarketWatcher& watcher);

  // The book built from exactly the depth rows the markets have sent, by symbol.
  std::vector<std::pair<std::string, const L2Book*>> books() const;

  // Ends every market's timer; watchers get nothing more.
  void stop();

 private:
  struct Entry;

  boost::asio::awaitable<void> run(Entry& entry);

  boost::asio::any_io_executor executor_;
  HubSettings settings_;
  std::map<std::string, std::unique_ptr<Entry>> entries_;
  bool stopped_ = false;
  std::uint64_t trades_marked_ = 0;
};

}  // namespace ladderscope::sim
