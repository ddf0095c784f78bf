/*
 * Implements events in process memory, with one lock, host_sync::guard, over all their state. A
 * wait first tries to take what is already signalled; failing that, it links a record from its own
 * stack into the ring of each event and sleeps on its own condition. Setting an event does the
 * taking on the waiter's behalf: it consumes the signal, marks the record done, unlinks it and
 * wakes the thread. References from handles and blocked waits decide when an event is deleted.
 */
#include "host/host_event.h"

#include <atomic>
#include <new>
#include <string>

#include "host/host_sync_core.h"

namespace {

struct waiter;

// One event's place in one waiter's wait.
struct wait_link {
  wait_link* prev = nullptr;
  wait_link* next = nullptr;
  waiter* owner = nullptr;
};

}  // namespace

// Every field is guarded by host_sync::guard.
struct host_event {
  host_event(bool manual, bool set) noexcept : manual_reset(manual), signalled(set) {
    // The ring starts as the sentinel pointing at itself, so linking and unlinking need no case
    // for an empty ring.
    waiters.prev = waiters.next = &waiters;
  }
  uint32_t refs = 1;  // one per handle and one per wait that names it
  bool manual_reset;
  bool signalled;
  std::string name;  // empty: unnamed
  host_event* next_named = nullptr;
  wait_link waiters;  // ring with this sentinel, oldest waiter first
};

namespace {

// One blocked wait, living on the waiting thread's stack. Setters reach it through its links, so
// it must be out of every ring before the wait returns.
struct waiter {
  // The waiting thread's suspension, null when it is no host thread.
  const host_sync::suspend_state* self = nullptr;
  host_event* const* events = nullptr;
  uint32_t count = 0;
  bool wait_all = false;
  bool done = false;
  uint32_t index = 0;
  wait_link links[host_event_wait_max];
  host_sync::condition wake;
};

// Head of the list of named events. The list holds no reference of its own; an event takes itself
// out when its last reference goes.
host_event* g_named = nullptr;  // guarded

#ifdef ZYL_TEST_SEAMS
std::atomic<host_event_outcome> g_create_fault{host_event_outcome::created};
std::atomic<bool> g_fail_waits{false};
std::atomic<int> g_open{0};
std::atomic<int> g_blocked{0};
#endif

void consume(host_event* e) noexcept {
  if (!e->manual_reset) e->signalled = false;
}

// Lets the waiter through when its events allow it now, taking from them
// what it takes.
bool try_satisfy(waiter& w) noexcept {
  if (!w.wait_all) {
    for (uint32_t i = 0; i < w.count; ++i) {
      if (!w.events[i]->signalled) continue;
      consume(w.events[i]);
      w.index = i;
      return true;
    }
    return false;
  }
  // All events are checked before one is consumed. With A signalled and B clear the wait fails and
  // A stays signalled for others; clearing A on the way would lose its signal.
  for (uint32_t i = 0; i < w.count; ++i)
    if (!w.events[i]->signalled) return false;
  for (uint32_t i = 0; i < w.count; ++i) consume(w.events[i]);
  w.index = 0;
  return true;
}

void link_all(waiter& w) noexcept {
  for (uint32_t i = 0; i < w.count; ++i) {
    host_event* e = w.events[i];
    wait_link* l = &w.links[i];
    l->owner = &w;
    // Inserted just before the sentinel, which is the tail, so walking from waiters.next meets the
    // oldest waiter first.
    l->next = &e->waiters;
    l->prev = e->waiters.prev;
    e->waiters.prev->next = l;
    e->waiters.prev = l;
  }
}

void unlink_all(waiter& w) noexcept {
  for (uint32_t i = 0; i < w.count; ++i) {
    wait_link* l = &w.links[i];
    // A null prev marks a link that is in no ring, so unlinking a second time does nothing.
    if (!l->prev) continue;
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->prev = l->next = nullptr;
  }
}

// Hands a newly signalled event to its waiters, oldest first, while it
// stays signalled: all that it can satisfy when it resets manually, one
// when automatically.
void satisfy_waiters(host_event* e) noexcept {
  // Each pass lets one waiter through and then starts again from the head, since unlinking has
  // changed the ring. An automatic event is cleared by the waiter that takes it, which ends the
  // loop; a manual one goes on until no remaining waiter can be satisfied. A waiter for all whose
  // other events are still clear is passed over and stays linked.
  while (e->signalled) {
    waiter* through = nullptr;
    for (wait_link* l = e->waiters.next; l != &e->waiters; l = l->next) {
      // A suspended waiter takes nothing; it looks again once resumed.
      const host_sync::suspend_state* s = l->owner->self;
      if (s && __atomic_load_n(&s->count, __ATOMIC_RELAXED) > 0) continue;
      if (try_satisfy(*l->owner)) {
        through = l->owner;
        break;
      }
    }
    if (!through) return;
    through->done = true;
    unlink_all(*through);
    through->wake.signal();
  }
}

host_wait_result wait_unchecked(host_event* const* events, uint32_t count, bool wait_all,
                                uint32_t timeout_ms) noexcept {
  host_wait_result result;
  // The result starts out as failed, so these early returns report failure before an event has
  // been touched.
  if (!events || count == 0 || count > host_event_wait_max) return result;
  for (uint32_t i = 0; i < count; ++i) {
    if (!events[i]) return result;
    if (!wait_all) continue;
    for (uint32_t j = 0; j < i; ++j)
      if (events[j] == events[i]) return result;
  }
  // Fixed once, before the lock: time spent getting the lock counts towards the timeout, and
  // waking early does not extend it.
  const host_sync::deadline until = host_sync::deadline_after(timeout_ms);
  waiter w;
  w.events = events;
  w.count = count;
  w.wait_all = wait_all;

  host_sync::guard g;
  // Tried before the timeout is looked at, so a wait of 0 ms still takes an event that is already
  // signalled.
  if (try_satisfy(w)) {
    result.status = host_wait_status::ready;
    result.index = w.index;
    return result;
  }
  if (until.immediate) {
    result.status = host_wait_status::timeout;
    return result;
  }
  w.self = g.self();
  // Keeps the events alive while the thread sleeps. With one handle, refs goes from 1 to 2; a
  // close during the wait brings it to 1, and the release at the end of the wait deletes the
  // event.
  for (uint32_t i = 0; i < count; ++i) ++events[i]->refs;
  link_all(w);
#ifdef ZYL_TEST_SEAMS
  g_blocked.fetch_add(1);
#endif
  bool expired = false;
  for (;;) {
    if (g.park_while_suspended()) continue;
    // Setters pass over a suspended waiter: back from a suspension it takes
    // what is still signalled.
    if (!w.done && try_satisfy(w)) {
      w.done = true;
      unlink_all(w);
    }
    // Expiry is acted on only after another look at the events, so a signal that arrives together
    // with the deadline still counts as ready rather than timeout.
    if (w.done || expired) break;
    expired = !w.wake.wait(g, until);
  }
#ifdef ZYL_TEST_SEAMS
  g_blocked.fetch_sub(1);
#endif
  if (w.done) {
    result.status = host_wait_status::ready;
    result.index = w.index;
  } else {
    // Only a timed-out wait is still linked here; on the other path the setter or the loop above
    // has already unlinked it.
    unlink_all(w);
    result.status = host_wait_status::timeout;
  }
  for (uint32_t i = 0; i < count; ++i) host_sync::event_release_locked(events[i]);
  return result;
}

}  // namespace

host_event* host_sync::event_new(bool manual_reset, bool initially_set) noexcept {
  host_event* e = new (std::nothrow) host_event(manual_reset, initially_set);
#ifdef ZYL_TEST_SEAMS
  if (e) g_open.fetch_add(1);
#endif
  return e;
}

// The caller must hold the guard. With no waiter to take it, the signal stays set for a later
// wait.
void host_sync::event_set_locked(host_event* event) noexcept {
  event->signalled = true;
  satisfy_waiters(event);
}

// The caller must hold the guard, and must not use the event afterwards, as this may have deleted
// it.
void host_sync::event_release_locked(host_event* event) noexcept {
  if (--event->refs) return;
  if (!event->name.empty()) {
    // Walks the addresses of the links rather than the events, so removing the head needs no
    // separate case.
    for (host_event** p = &g_named; *p; p = &(*p)->next_named) {
      if (*p != event) continue;
      *p = event->next_named;
      break;
    }
  }
  delete event;
#ifdef ZYL_TEST_SEAMS
  g_open.fetch_sub(1);
#endif
}

host_wait_status host_sync::wait_for_one(host_event* event, uint32_t timeout_ms) noexcept {
  return wait_unchecked(&event, 1, false, timeout_ms).status;
}

host_event* host_event_create(bool manual_reset, bool initially_set, const char* name,
                              host_event_outcome* outcome) noexcept {
  host_event_outcome ignored;
  host_event_outcome& out = outcome ? *outcome : ignored;
  // Set up front, so that each later failure return already reports failed.
  out = host_event_outcome::failed;
#ifdef ZYL_TEST_SEAMS
  const host_event_outcome fault = g_create_fault.load();
  if (fault != host_event_outcome::created) {
    out = fault;
    return nullptr;
  }
#endif
  if (!name || !*name) {
    host_event* e = host_sync::event_new(manual_reset, initially_set);
    if (e) out = host_event_outcome::created;
    return e;
  }
  try {
    // The only allocation of the name happens here, before the event exists; the swap below can't
    // throw, so a new event is never left behind half named.
    std::string key(name);
    host_sync::guard g;
    for (host_event* e = g_named; e; e = e->next_named) {
      if (e->name != key) continue;
      // Each opener gets a reference and has to close it once; the reset mode and initial state
      // passed in are ignored here.
      ++e->refs;
      out = host_event_outcome::opened;
      return e;
    }
    host_event* e = host_sync::event_new(manual_reset, initially_set);
    if (!e) return nullptr;
    e->name.swap(key);
    e->next_named = g_named;
    g_named = e;
    out = host_event_outcome::created;
    return e;
  } catch (...) {
    return nullptr;
  }
}

void host_event_close(host_event* event) noexcept {
  if (!event) return;
  host_sync::guard g;
  host_sync::event_release_locked(event);
}

bool host_event_set(host_event* event) noexcept {
  if (!event) return false;
  host_sync::guard g;
  host_sync::event_set_locked(event);
  return true;
}

bool host_event_reset(host_event* event) noexcept {
  if (!event) return false;
  host_sync::guard g;
  // Clearing can't let a waiter through, so the ring is not looked at.
  event->signalled = false;
  return true;
}

host_wait_result host_event_wait(host_event* const* events, uint32_t count, bool wait_all,
                                 uint32_t timeout_ms) noexcept {
#ifdef ZYL_TEST_SEAMS
  // Affects only this entry point; host_sync::wait_for_one goes on working while the fault is set.
  if (g_fail_waits.load()) return host_wait_result{};
#endif
  return wait_unchecked(events, count, wait_all, timeout_ms);
}

#ifdef ZYL_TEST_SEAMS
void host_event_fail_create(host_event_outcome outcome) noexcept { g_create_fault.store(outcome); }
void host_event_fail_waits(bool fail) noexcept { g_fail_waits.store(fail); }
int host_event_open_count() noexcept { return g_open.load(); }
int host_event_blocked_waits() noexcept { return g_blocked.load(); }
#endif
