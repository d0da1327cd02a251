#pragma once

#include <deque>
#include <memory>
#include <string>

#include "client_session.hpp"
#include "hub.hpp"

namespace ladderscope::sim {

// The band stream on one connection: the current band of the subscribed symbol at once, then
// every move of it, as JSON texts.
class LuldSession final : public ClientSession, private MarketWatcher {
 public:
  explicit LuldSession(std::shared_ptr<MarketHub> hub);
  ~LuldSession() override;

  void on_text(std::string_view text) override;
  void on_ping_due() override;
  std::optional<OutFrame> next_frame() override;

 private:
  void on_market_message(const MarketMessage& message) override;
  void push_text(std::string text);

  std::shared_ptr<MarketHub> hub_;
  std::string symbol_;
  bool watching_ = false;
  std::deque<std::string> texts_;
};

}  // namespace ladderscope::sim
