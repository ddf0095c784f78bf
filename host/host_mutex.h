// A process-local mutex owned by a thread and recursive for its owner.
//
// Each successful lock by the owner needs its own unlock; only the owner can
// unlock. When the owner thread ends while it holds the mutex, the mutex is
// abandoned: the next thread to acquire it owns it (at depth 1) and is told
// so by host_wait_status::abandoned.
#pragma once
#include <cstdint>

#include "host/host_wait.h"

struct host_mutex;

// A new mutex that no thread owns; null when it can't be made.
host_mutex* host_mutex_create() noexcept;
// Closes the mutex. A thread still waiting on it keeps it alive until its
// wait ends; an owner loses it without being told.
void host_mutex_close(host_mutex* mutex) noexcept;

// Waits at most `timeout_ms` (0 only tries, host_wait_forever no limit):
// ready or abandoned when the caller now owns the mutex, timeout, or failed
// (a null mutex, the owner's depth at its limit, or no memory for the
// calling thread's record of what it owns).
host_wait_status host_mutex_lock(host_mutex* mutex, uint32_t timeout_ms) noexcept;
// Gives up one level of ownership; false when the caller is not the owner.
bool host_mutex_unlock(host_mutex* mutex) noexcept;

#ifdef ZYL_TEST_SEAMS
// Makes every host_mutex_create fail while set.
void host_mutex_refuse_create(bool refuse) noexcept;
// Mutexes currently open in the process.
int host_mutex_open_count() noexcept;
#endif
