/*
 * Adds each print's size to the sum for its rounded price and updates the busiest price in the
 * same step, so reading it needs no scan.
 */
#include "market/volume_at_price.hpp"

#include "market/book.hpp"
#include "market/saturating.hpp"

namespace ladderscope {

void VolumeAtPrice::add(double price, std::int64_t size) {
  if (size <= 0) return;
  const std::int64_t key = price_key(price);
  auto found = volumes_.find(key);
  if (found == volumes_.end()) {
    // Only a new price is refused at the cap; its volume is not counted anywhere.
    if (volumes_.size() >= max_prices) return;
    found = volumes_.emplace(key, 0).first;
  }
  found->second = saturating_add(found->second, size);
  // Sums only grow, so checking the one just changed is enough. On a tie the price that got there
  // first stays.
  if (found->second > control_volume_) {
    control_volume_ = found->second;
    control_key_ = key;
  }
}

std::int64_t VolumeAtPrice::at(double price) const {
  const auto found = volumes_.find(price_key(price));
  return found == volumes_.end() ? 0 : found->second;
}

}  // namespace ladderscope
