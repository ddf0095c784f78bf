// The clocks and the sleep the network-timing entropy source uses.
#pragma once
#include <cstdint>

struct host_event;

// A high-resolution monotonic counter (nanoseconds since an arbitrary start).
uint64_t host_performance_counter() noexcept;

// Milliseconds since an arbitrary start, in 32 bits: it wraps after about
// 49.7 days, so intervals are taken as the difference of two readings.
uint32_t host_tick_count() noexcept;

// Suspends the calling thread for `ms` milliseconds.
void host_sleep(uint32_t ms) noexcept;

// Suspends the calling thread for `ms` milliseconds or until `wake` is set,
// whichever comes first; an automatic-reset `wake` that lets the caller
// through is cleared. Without a `wake`, or when the wait can't be made, it
// sleeps the whole time. A replaced clock's sleep stands in for all of it.
void host_sleep_unless_set(host_event* wake, uint32_t ms) noexcept;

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
