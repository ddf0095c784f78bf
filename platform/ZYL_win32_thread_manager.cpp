/*
 * Creates thread objects, sleeps, and turns host waits on events into the results 0, 1 and 2. Both
 * waits take the handles from the events and go through the same host call. They add no reference,
 * so the caller must keep the events alive until the wait ends.
 */
#include "platform/ZYL_win32_thread_manager.h"

#include <vector>

#include "ZYL_exception.h"
#include "host/host_clock.h"
#include "host/host_event.h"
#include "platform/ZYL_win32_thread.h"

namespace {

enum : int { wait_signalled = 0, wait_timed_out = 1, wait_failed = 2 };

int wait_result(host_wait_status status) noexcept {
  switch (status) {
    case host_wait_status::ready:
      return wait_signalled;
    case host_wait_status::timeout:
      return wait_timed_out;
    // An abandoned wait counts as failed too.
    default:
      return wait_failed;
  }
}

}  // namespace

ZYLi_thread* ZYL_win32_thread_manager::create_thread(ZYLi_runnable* runnable, uint32_t stack_size) {
  // The thread takes its own reference to this manager; a null runnable makes its constructor
  // throw.
  return new ZYL_win32_thread(this, stack_size, runnable);
}

void ZYL_win32_thread_manager::sleep(uint32_t ms) { host_sleep(ms); }

int ZYL_win32_thread_manager::wait_for_event(ZYLi_event* event, uint32_t timeout_ms) {
  if (!event) return wait_failed;
  // An event never created has no handle: the wait fails.
  host_event* const handle = static_cast<host_event*>(event->handle());
  return wait_result(host_event_wait(&handle, 1, false, timeout_ms).status);
}

int ZYL_win32_thread_manager::wait_for_events(uint32_t event_count, ZYLi_event* const* events,
                                              uint32_t timeout_ms, bool wait_all,
                                              ZYLi_event** signalled) {
  if (event_count < 1)
    throw ZYL_thread_exception(
        "Failed to wait for multiple events, number of events passed is < 1", ZYL_E_THREAD);
  if (!events || event_count > host_event_wait_max) return wait_failed;
  std::vector<host_event*> handles(event_count, nullptr);
  for (uint32_t i = 0; i < event_count; ++i) {
    if (!events[i]) return wait_failed;
    handles[i] = static_cast<host_event*>(events[i]->handle());
  }
  const host_wait_result r = host_event_wait(handles.data(), event_count, wait_all, timeout_ms);
  // When one event is enough, r.index tells which one ended the wait. With wait_all no single
  // event did, so null is stored. After a timeout or a failure *signalled keeps its old value.
  if (r.status == host_wait_status::ready && signalled)
    *signalled = wait_all ? nullptr : events[r.index];
  return wait_result(r.status);
}
