// The session's traded volume at each price, every print counted, and the price that has
// traded most (the point of control).
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/unordered/unordered_flat_map.hpp>

namespace ladderscope {

class VolumeAtPrice {
 public:
  // Prices kept at most: a hostile tape of ever new prices stops adding prices there, and the
  // prices already kept still count.
  static constexpr std::size_t max_prices = 20'000;

  void add(double price, std::int64_t size);
  std::int64_t at(double price) const;
  // The price key of the point of control and its volume; 0 and 0 before any print.
  std::int64_t control_key() const { return control_key_; }
  std::int64_t control_volume() const { return control_volume_; }
  std::size_t size() const { return volumes_.size(); }

 private:
  boost::unordered_flat_map<std::int64_t, std::int64_t> volumes_;
  std::int64_t control_key_ = 0;
  std::int64_t control_volume_ = 0;
};

}  // namespace ladderscope
