#pragma once

// What the current thread asks the global operator new for while a meter runs: a test can
// bound the memory a step takes by the bytes it was given, whatever the machine's speed.
// Only a program that links allocation_meter.cpp has it, since that file replaces the global
// allocation functions.
#include <cstddef>

namespace ladderscope::testing {

class AllocationMeter {
 public:
  // A request above this fails with std::bad_alloc while a meter runs, so that a step that
  // asks for gigabytes fails the test instead of the machine.
  static constexpr std::size_t refused_above = std::size_t{64} << 20;

  AllocationMeter();  // starts counting this thread's requests from zero
  ~AllocationMeter();
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;

  std::size_t total_bytes() const;  // every request added up, refused ones included
  std::size_t largest() const;      // the largest single request
};

}  // namespace ladderscope::testing
