#include "market/volume_at_price.hpp"

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

TEST(VolumeAtPrice, CountsEveryPrintByPriceAndFollowsThePointOfControl) {
  VolumeAtPrice traded;
  EXPECT_EQ(traded.control_key(), 0);
  traded.add(10.00, 300);
  traded.add(10.01, 200);
  traded.add(10.0100000001, 200);  // the same price once rounded to the key
  traded.add(10.00, 0);            // nothing traded
  EXPECT_EQ(traded.at(10.00), 300);
  EXPECT_EQ(traded.at(10.01), 400);
  EXPECT_EQ(traded.at(9.99), 0);
  EXPECT_EQ(traded.control_key(), 100100);
  EXPECT_EQ(traded.control_volume(), 400);
  traded.add(10.00, 100);  // a tie keeps the first to get there
  EXPECT_EQ(traded.control_key(), 100100);
}

TEST(VolumeAtPrice, StopsTakingNewPricesWhenFullButKeepsCounting) {
  VolumeAtPrice traded;
  for (std::size_t i = 0; i < VolumeAtPrice::max_prices + 10; ++i)
    traded.add(1.0 + static_cast<double>(i) * 0.01, 1);
  EXPECT_EQ(traded.size(), VolumeAtPrice::max_prices);
  traded.add(1.00, 5);
  EXPECT_EQ(traded.at(1.00), 6);
  EXPECT_EQ(traded.at(1.0 + static_cast<double>(VolumeAtPrice::max_prices) * 0.01), 0);
}

}  // namespace
}  // namespace ladderscope
