// Internal to the host layer: the one lock behind every host mutex, event
// and thread end, the monotonic deadlines and condition variables the waits
// use, and what the host files share.
#pragma once
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdint>

#include "host/host_wait.h"

struct host_event;
struct host_thread;

namespace host_sync {

// The real-time signal that parks a thread being suspended.
int suspend_signal() noexcept;

// Holds the process-wide lock. While it is held the suspend signal is
// blocked on the calling thread, so that no thread is ever parked with the
// lock in hand; a suspension asked meanwhile lands when the guard goes.
class guard {
 public:
  guard() noexcept;
  ~guard();
  guard(const guard&) = delete;
  guard& operator=(const guard&) = delete;
  pthread_mutex_t* native() noexcept;

 private:
  sigset_t saved_;
};

struct deadline {
  bool immediate = false;  // a limit of 0: never block
  bool forever = false;
  timespec at{};  // CLOCK_MONOTONIC
};
deadline deadline_after(uint32_t timeout_ms) noexcept;

// A condition variable on the monotonic clock, used with the guard held.
class condition {
 public:
  condition() noexcept;
  ~condition();
  condition(const condition&) = delete;
  condition& operator=(const condition&) = delete;
  // False once the deadline has passed. It may also return true without a
  // signal: callers re-check their state under the guard.
  bool wait(guard& held, const deadline& until) noexcept;
  void signal() noexcept;

 private:
  pthread_cond_t cond_;
};

// Events without the test faults, for the host layer's own use. The
// _locked ones need the guard held; wait_for_one takes it itself.
host_event* event_new(bool manual_reset, bool initially_set) noexcept;
void event_set_locked(host_event* event) noexcept;
void event_release_locked(host_event* event) noexcept;
host_wait_status wait_for_one(host_event* event, uint32_t timeout_ms) noexcept;

// Marks every mutex the calling thread owns as abandoned and wakes a waiter
// of each. Called at the end of every thread: by the host thread routine
// before its thread counts as ended, and at thread exit for all others.
void abandon_owned_mutexes() noexcept;

}  // namespace host_sync
