// The platform library's interfaces: mutexes, events, the thread manager,
// threads and the runnables that threads execute.
#pragma once
#include <cstdint>

#include "ZYLi_instance.h"

// A system object as the platform library hands it out (an event's handle).
typedef void* ZYL_handle;

// The time limit that means "wait as long as it takes".
constexpr uint32_t ZYL_WAIT_FOREVER = 0xFFFFFFFFu;

class ZYL_VISIBLE ZYLi_mutex : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_mutex);
  // Waits at most `timeout_ms` milliseconds for the mutex (0 only tries,
  // ZYL_WAIT_FOREVER waits without limit). Recursive for its owner; throws
  // ZYL_exception 0xcc000005 "can't lock mutex" when the mutex is not had.
  virtual void lock(uint32_t timeout_ms) = 0;
  // Gives up one level of ownership: nonzero on success, 0 when the calling
  // thread does not own the mutex.
  virtual int unlock() = 0;
};

class ZYL_VISIBLE ZYLi_event : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_event);
  // Makes the event (closing one made before). A non-null `name` opens the
  // event of that name when one exists, with its own reset mode and state.
  virtual ZYL_handle create(bool manual_reset, bool initial_state, const char* name) = 0;
  // Signal and clear; nonzero on success. Both throw before create().
  virtual int set() = 0;
  virtual int reset() = 0;
  // The event's system object, null before create().
  virtual ZYL_handle handle() = 0;
};

class ZYLi_thread;
class ZYLi_runnable;

class ZYL_VISIBLE ZYLi_thread_manager : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_thread_manager);
  // A new, not yet started thread object for `runnable` (0: default stack).
  virtual ZYLi_thread* create_thread(ZYLi_runnable* runnable, uint32_t stack_size) = 0;
  virtual void sleep(uint32_t ms) = 0;
  // 0 signalled, 1 time limit passed, 2 any other outcome. Never throws.
  virtual int wait_for_event(ZYLi_event* event, uint32_t timeout_ms) = 0;
  // Waits for any one (`wait_all` false) or all of at most 64 events; same
  // results as wait_for_event. On 0, `signalled` receives the lowest
  // signalled event when waiting for any, null when waiting for all.
  virtual int wait_for_events(uint32_t event_count, ZYLi_event* const* events, uint32_t timeout_ms,
                              bool wait_all, ZYLi_event** signalled) = 0;
};

class ZYL_VISIBLE ZYLi_thread : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_thread);
  virtual void start() = 0;
  // Previous suspend count.
  virtual uint32_t suspend() = 0;
  virtual uint32_t resume() = 0;
  virtual bool is_running() = 0;
  // Returns once the thread has ended; throws when the time limit passes.
  virtual void wait(uint32_t timeout_ms) = 0;
  // 259 while the thread runs, then the result of the runnable's run.
  virtual uint32_t exit_code() = 0;
  // The runnable with one new reference for the caller.
  virtual ZYLi_runnable* runnable() = 0;
};

class ZYL_VISIBLE ZYLi_runnable : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_runnable);
  // The thread's work; its result becomes the thread's exit code.
  virtual uint32_t run(ZYLi_thread_manager* thread_manager) = 0;
};
