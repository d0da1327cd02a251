#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "market/book.hpp"

namespace ladderscope::sim {

// What a market produces, independent of how a transport frames it. Field names follow the
// relay's wire keys so that the encoder stays a plain mapping.

struct DepthMsg {
  std::string symbol;
  std::int32_t position = 0;
  Operation operation = Operation::Update;
  Side side = Side::Bid;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
};

struct TradeMsg {
  std::string symbol;
  std::string time;  // "HH:MM:SS", UTC
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
};

struct RtVolumeMsg {
  std::string symbol;
  double total_volume = 0.0;
  double vwap = 0.0;
};

struct ContractInfoMsg {
  std::string symbol;
  std::string long_name;
  std::string industry;
  std::string category;
};

struct SnapshotRow {
  std::int32_t position = 0;
  Side side = Side::Bid;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
};

struct SnapshotMsg {
  std::string symbol;
  std::vector<SnapshotRow> bids;
  std::vector<SnapshotRow> asks;
};

struct DepthStatusMsg {
  std::string symbol;
  std::string message;
};

struct LuldMsg {
  std::string symbol;
  double limit_up = 0.0;
  double limit_down = 0.0;
};

using MarketMessage = std::variant<DepthMsg, TradeMsg, RtVolumeMsg, ContractInfoMsg, SnapshotMsg,
                                   DepthStatusMsg, LuldMsg>;

// The record a depth message stands for, as a receiver's book applies it.
inline DepthUpdate to_depth_update(const DepthMsg& msg) {
  return DepthUpdate{msg.position, msg.exchange, msg.operation, msg.side, msg.price, msg.size};
}

}  // namespace ladderscope::sim
