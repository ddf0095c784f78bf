// Threads that run one routine, with suspend and resume counts, waits with
// a time limit and an exit code.
//
// A thread runs at once. Suspending it raises its suspend count and stops it
// wherever it is (it is parked by a real-time signal, SIGRTMAX - 2, whose
// handler the first suspension installs unless the process already handles
// that signal); resuming lowers the count and lets it go on when the count
// reaches zero. A thread whose count is above zero when its routine returns
// stays parked until it is resumed, and only then ends. A thread suspended
// while it waits in this layer takes nothing it waits for (a mutex let go,
// an event set) until it is resumed. A suspended thread keeps every lock it
// holds, so suspend only threads that hold none another thread needs.
#pragma once
#include <cstdint>

#include "host/host_wait.h"

struct host_thread;

using host_thread_routine = uint32_t (*)(void* argument) noexcept;

// The exit code of a thread that has not ended.
constexpr uint32_t host_thread_still_active = 259;
// What suspend and resume return when they fail.
constexpr uint32_t host_thread_count_failed = 0xFFFFFFFFu;
// The highest suspend count.
constexpr uint32_t host_thread_max_suspend = 127;

// Starts `routine(argument)` on a new thread. A `stack_size` larger than the
// system's default makes the stack that large (rounded up to whole pages);
// 0 or less keeps the default. Null when the thread can't be made.
host_thread* host_thread_create(uint32_t stack_size, host_thread_routine routine,
                                void* argument) noexcept;
// Closes the handle; the thread goes on running and cleans up after itself.
void host_thread_close(host_thread* thread) noexcept;

// Each returns the previous suspend count, or host_thread_count_failed.
// Suspending fails for a thread that has ended and beyond the highest
// count; resuming a thread that is not suspended returns 0.
uint32_t host_thread_suspend(host_thread* thread) noexcept;
uint32_t host_thread_resume(host_thread* thread) noexcept;

// Waits at most `timeout_ms` (0 only tries, host_wait_forever no limit) for
// the thread to end: ready, timeout or failed.
host_wait_status host_thread_wait(host_thread* thread, uint32_t timeout_ms) noexcept;
// The routine's result once the thread has ended, host_thread_still_active
// before. False when it can't be had.
bool host_thread_exit_code(host_thread* thread, uint32_t* code) noexcept;

#ifdef ZYL_TEST_SEAMS
// Faults for the whole process while set.
struct host_thread_faults {
  bool refuse_create = false;
  bool fail_suspend = false;
  bool fail_resume = false;
  bool fail_wait = false;
  bool fail_exit_code = false;
};
void host_thread_set_faults(const host_thread_faults& faults) noexcept;
// Thread handles and running threads not yet cleaned up.
int host_thread_open_count() noexcept;
#endif
