#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <variant>

#include "client_session.hpp"
#include "flood_mix.hpp"
#include "hub.hpp"

namespace ladderscope::sim {

// Faults a test can ask for, counted per connection in envelopes sent. 0 turns one off.
struct FaultPlan {
  std::uint64_t drop_after = 0;     // cut TCP after this many envelopes
  std::uint64_t gap_every = 0;      // skip a sequence number after every this many
  std::uint64_t garbage_every = 0;  // an undecodable frame after every this many
  std::uint64_t close_after = 0;    // a close frame after this many
  // Stream transports only. Each uses up a sequence number.
  std::uint64_t big_after = 0;  // then one envelope of exactly big_size bytes
  std::uint64_t big_size = 1'000'000;
  std::uint64_t short_after = 0;  // then one stream announcing more bytes than it carries
  std::uint64_t stall_after = 0;  // then one stream announcing more bytes and staying open
};

struct L2Settings {
  FaultPlan faults;
  std::uint64_t flood = 0;                 // envelopes sent back to back after each snapshot
  FloodMix flood_mix;                      // what they are made of
  std::uint64_t flood_snapshot_every = 0;  // every Nth of them a full snapshot (0: none)
};

// The relay's L2 protocol on one connection: subscriptions, the per-connection sequence
// numbers (1, 2, 3, ... unless a fault skips one) and the market stream of the subscribed symbol.
class L2Session final : public ClientSession, private MarketWatcher {
 public:
  L2Session(std::shared_ptr<MarketHub> hub, L2Settings settings);
  ~L2Session() override;

  void on_text(std::string_view text) override;
  void on_ping_due() override;
  std::optional<OutFrame> next_frame() override;

 private:
  struct Text {
    std::string text;
  };
  // Stands for `remaining` envelopes, made when sent from the book as it is then: depth ones
  // re-state a current row, snapshots the whole book, prints and volumes change nothing, so
  // the flood never makes a receiver's book differ.
  struct Flood {
    std::uint64_t remaining;
  };
  using Pending = std::variant<MarketMessage, Text, Flood>;

  void on_market_message(const MarketMessage& message) override;
  void subscribe(const std::string& symbol);
  void push(Pending item);
  void emit_envelope(const MarketMessage& message);
  MarketMessage next_flood_row();
  MarketMessage next_flood_message();

  std::shared_ptr<MarketHub> hub_;
  L2Settings settings_;
  std::string symbol_;
  const SymbolMarket* market_ = nullptr;
  bool band_wanted_ = false;
  std::deque<Pending> pending_;  // in order, not yet encoded
  std::deque<OutFrame> ready_;   // encoded, with injected faults in place
  std::uint64_t next_seq_ = 1;
  std::uint64_t envelopes_ = 0;
  std::uint64_t flood_cursor_ = 0;
  std::uint64_t flood_sent_ = 0;
  FloodKinds flood_kinds_;
  bool ended_ = false;  // a close or drop is on its way: nothing more after it
};

}  // namespace ladderscope::sim
