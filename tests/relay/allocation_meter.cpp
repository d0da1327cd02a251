/*
 * Replaces the program's global operator new and delete with versions on malloc and free that pass
 * a request through a count kept per thread. A meter's constructor zeroes that count and starts
 * it, note adds to it and turns down oversized requests, and the destructor stops it. The meter
 * holds no data itself, so a second one on the same thread would restart the first one's count.
 */
#include "allocation_meter.hpp"

#include <cstdlib>
#include <new>

namespace {

struct Counts {
  bool running = false;
  std::size_t total = 0;
  std::size_t largest = 0;
};
thread_local Counts counts;

// False when a running meter refuses the request.
bool note(std::size_t size) noexcept {
  if (!counts.running) return true;
  // Counted before the limit is checked, so a refused request still shows in both figures.
  counts.total += size;
  if (size > counts.largest) counts.largest = size;
  return size <= ladderscope::testing::AllocationMeter::refused_above;
}

void* allocate(std::size_t size) noexcept {
  // malloc(0) may return null, which the throwing forms would report as a failure.
  return note(size) ? std::malloc(size == 0 ? 1 : size) : nullptr;
}

}  // namespace

namespace ladderscope::testing {

AllocationMeter::AllocationMeter() {
  counts = Counts{.running = true};
}
AllocationMeter::~AllocationMeter() {
  counts.running = false;
}
std::size_t AllocationMeter::total_bytes() const {
  return counts.total;
}
std::size_t AllocationMeter::largest() const {
  return counts.largest;
}

}  // namespace ladderscope::testing

// Every plain and nothrow form goes through malloc and free, so that a sanitizer sees matching
// pairs; the aligned forms keep the library's own.
void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
