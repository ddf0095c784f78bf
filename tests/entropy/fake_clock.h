// A clock whose sleeps pass at once: the minute of a dry pool takes no time.
#pragma once
#include <atomic>
#include <cstdint>

#include "host/host_clock.h"

namespace fake_clock {
inline std::atomic<uint32_t> ticks{0};
inline std::atomic<uint32_t> sleeps{0};
inline std::atomic<uint64_t> counter{0};
inline uint64_t performance_counter() { return counter.fetch_add(7919) + 7919; }
inline uint32_t tick_count() { return ticks.load(); }
inline void sleep(uint32_t ms) {
  sleeps.fetch_add(1);
  ticks.fetch_add(ms);
}
inline void install() {
  ticks.store(0xFFFF0000u);  // close to the wrap of the 32-bit count
  sleeps.store(0);
  static const host_clock_ops ops = [] {
    host_clock_ops o;
    o.performance_counter = performance_counter;
    o.tick_count = tick_count;
    o.sleep = sleep;
    return o;
  }();
  host_clock_override(&ops);
}
}  // namespace fake_clock
