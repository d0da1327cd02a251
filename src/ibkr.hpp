#pragma once

#include <cstdint>
#include <string>

namespace ladderscope {

// One trade print.
struct TradeUpdate {
  std::string time;  // time of day as the source rendered it; shown verbatim
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;  // may be empty

  bool operator==(const TradeUpdate&) const = default;
};

// The day's cumulative volume and VWAP. Every record carries the latest value of both;
// a figure not yet known is 0.0.
struct RtVolumeUpdate {
  double volume = 0.0;
  double vwap = 0.0;

  bool operator==(const RtVolumeUpdate&) const = default;
};

// A description of the instrument; its channel carries it as an optional value.
struct CompanyInfo {
  std::string long_name;
  std::string industry;  // may be empty
  std::string category;  // may be empty

  bool operator==(const CompanyInfo&) const = default;
};

}  // namespace ladderscope
