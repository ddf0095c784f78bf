/*
 * Reads the monotonic clocks and suspends the calling thread. Both readings pass through one
 * nanosecond helper: the counter uses the raw clock, which time adjustment does not slew, and the
 * tick count the ordinary one. Under ZYL_TEST_SEAMS each operation first looks for a replacement
 * in an atomic pointer.
 */
#include "host/host_clock.h"

#include <errno.h>
#include <time.h>

#include <atomic>

#include "host/host_event.h"

namespace {

uint64_t monotonic_ns(clockid_t id) noexcept {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

#ifdef ZYL_TEST_SEAMS
std::atomic<uint64_t (*)()> g_performance_counter{nullptr};
std::atomic<uint32_t (*)()> g_tick_count{nullptr};
std::atomic<void (*)(uint32_t)> g_sleep{nullptr};
#endif

}  // namespace

uint64_t host_performance_counter() noexcept {
#ifdef ZYL_TEST_SEAMS
  if (auto fn = g_performance_counter.load()) return fn();
#endif
  return monotonic_ns(CLOCK_MONOTONIC_RAW);
}

uint32_t host_tick_count() noexcept {
#ifdef ZYL_TEST_SEAMS
  if (auto fn = g_tick_count.load()) return fn();
#endif
  // The cast keeps the low 32 bits, so 4294967297 ms reads as 1.
  return static_cast<uint32_t>(monotonic_ns(CLOCK_MONOTONIC) / 1000000u);
}

void host_sleep(uint32_t ms) noexcept {
#ifdef ZYL_TEST_SEAMS
  if (auto fn = g_sleep.load()) return fn(ms);
#endif
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early with the remainder in left, so the next round sleeps only that.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void host_sleep_unless_set(host_event* wake, uint32_t ms) noexcept {
#ifdef ZYL_TEST_SEAMS
  if (auto fn = g_sleep.load()) return fn(ms);
#endif
  // A wait that fails at once must not turn its caller's polling into a spin.
  if (!wake || host_event_wait(&wake, 1, false, ms).status == host_wait_status::failed) host_sleep(ms);
}

#ifdef ZYL_TEST_SEAMS
void host_clock_override(const host_clock_ops* ops) noexcept {
  g_performance_counter.store(ops ? ops->performance_counter : nullptr);
  g_tick_count.store(ops ? ops->tick_count : nullptr);
  g_sleep.store(ops ? ops->sleep : nullptr);
}
#endif
