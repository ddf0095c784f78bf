/*
 * Samples three host counters around one real 20 ms sleep and checks that each moved forward.
 */
#include "host/host_clock.h"

#include <gtest/gtest.h>

#include "host/host_cpu.h"

namespace {

TEST(host_clock, ticks_follow_sleep_and_counters_advance) {
  const uint32_t t0 = host_tick_count();
  const uint64_t p0 = host_performance_counter();
  const uint64_t c0 = host_rdtsc();
  host_sleep(20);
  // Unsigned subtraction stays right across a wrap of the 32-bit count.
  EXPECT_GE(host_tick_count() - t0, 19u);
  // 19 ms at one count per nanosecond.
  EXPECT_GE(host_performance_counter() - p0, 19000000u);
  EXPECT_GT(host_rdtsc(), c0);
}

}  // namespace
