/*
 * Converts the sources' codes and floating point sizes into the records' enums and integers. No
 * conversion fails: unknown codes take a default and numbers out of range the nearest limit.
 */
#include "feed/records.hpp"

#include <cmath>
#include <limits>

namespace ladderscope {

Operation operation_from_code(std::int64_t code) {
  if (code == 0) return Operation::Insert;
  if (code == 2) return Operation::Delete;
  return Operation::Update;
}

Side side_from_broker(std::int64_t side) {
  return side == 1 ? Side::Bid : Side::Ask;
}

Side side_from_relay(std::string_view side) {
  return side == "bid" ? Side::Bid : Side::Ask;
}

std::int64_t size_from_float(double value) {
  return saturating_int64(std::trunc(value));
}

std::int64_t saturating_int64(double value) {
  // NaN fails both range tests below, so it must be caught before the cast, which is undefined for
  // it.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace ladderscope
