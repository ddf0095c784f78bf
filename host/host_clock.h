// The clocks and the sleep the network-timing entropy source uses.
#pragma once
#include <cstdint>

// A high-resolution monotonic counter (nanoseconds since an arbitrary start).
uint64_t host_performance_counter() noexcept;

// Milliseconds since an arbitrary start, in 32 bits: it wraps after about
// 49.7 days, so intervals are taken as the difference of two readings.
uint32_t host_tick_count() noexcept;

// Suspends the calling thread for `ms` milliseconds.
void host_sleep(uint32_t ms) noexcept;

#ifdef ZYL_TEST_SEAMS
// Replaces the clock for the whole process; null members keep the real
// operation, a null table restores all three.
struct host_clock_ops {
  uint64_t (*performance_counter)() = nullptr;
  uint32_t (*tick_count)() = nullptr;
  void (*sleep)(uint32_t ms) = nullptr;
};
void host_clock_override(const host_clock_ops* ops) noexcept;
#endif
