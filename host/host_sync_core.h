// Internal to the host layer: the one lock behind every host mutex, event
// and thread end, the monotonic deadlines and condition variables the waits
// use, how a suspension meets them, and what the host files share.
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

class condition;

// The suspension of one host thread, shared by its guards, its waits and
// the suspend signal's handler on that thread.
struct suspend_state {
  // The suspend count: changed only under the guard; the thread stays
  // parked while it is above zero (it is also the word parked threads
  // sleep on).
  int count = 0;
  // Written by its own thread only, read by the handler on that thread.
  int guard_depth = 0;
  // Set by the handler when a suspension lands while the thread holds the
  // guard: the guard parks the thread once it has let go of the lock.
  int deferred = 0;
  // Guarded: the condition the thread is blocked on in a host wait, which a
  // suspension wakes so that the thread parks instead of competing.
  condition* waiting_on = nullptr;
  // Set by its own thread when it could not be bound: a suspension could
  // then land inside a guard, so none is made.
  int unbound = 0;
};

// Binds the calling thread's guards and waits to `state` (null: none);
// false when the thread's slot can't be had. Only host threads are bound;
// no other thread can be suspended.
bool bind_suspend_state(suspend_state* state) noexcept;
// The calling thread's suspension, null when it is no host thread.
suspend_state* current_suspend_state() noexcept;
// Parks the calling thread while state->count is above zero.
// Async-signal-safe.
void park(suspend_state* state) noexcept;
// The suspend signal's handler work on the thread that `state` belongs to:
// parks it at once, or, inside a guard, when the guard goes.
// Async-signal-safe.
void suspension_landed(suspend_state* state) noexcept;

// Holds the process-wide lock. A thread that holds it is never parked by a
// suspension: one that lands meanwhile takes effect when the guard goes.
// This costs no system call: the handler only notes the suspension.
class guard {
 public:
  guard() noexcept;
  // For a caller that knows the calling thread's suspension already.
  explicit guard(suspend_state* self) noexcept;
  ~guard();
  guard(const guard&) = delete;
  guard& operator=(const guard&) = delete;
  pthread_mutex_t* native() noexcept;
  // The calling thread's suspension, null when it is no host thread.
  suspend_state* self() const noexcept { return self_; }
  // True when the calling thread has been suspended (exact under the lock).
  bool suspended() const noexcept;
  // When the calling thread is suspended: lets go of the lock, parks until
  // the thread is resumed and takes the lock again; true then. False, with
  // nothing done, when it is not suspended.
  bool park_while_suspended() noexcept;

 private:
  void enter() noexcept;
  void leave() noexcept;
  suspend_state* self_;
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
  // signal (a suspension wakes it too): callers re-check their state under
  // the guard.
  bool wait(guard& held, const deadline& until) noexcept;
  void signal() noexcept;
  void broadcast() noexcept;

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
