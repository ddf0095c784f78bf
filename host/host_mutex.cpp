#include "host/host_mutex.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "host/host_sync_core.h"

namespace {

struct owner_record;

}  // namespace

// An uncontended lock and unlock touch only the mutex and the calling
// thread's own record: `owner` is taken and given back with atomic
// operations, and the process-wide guard is taken only to wait or to wake a
// waiter.
struct host_mutex {
  // The owner's record; null when free; abandoned_mark after an owner ended
  // holding it, until the next thread takes it.
  std::atomic<owner_record*> owner{nullptr};
  // The handle's, one per waiting thread and one for the owner, so that a
  // mutex closed while a thread owns it lives on until that thread lets go.
  std::atomic<uint32_t> refs{1};
  // Threads waiting for it; changed under the guard.
  std::atomic<uint32_t> waiters{0};
  // The owner's alone: its depth and the links in its list of owned mutexes.
  uint32_t depth = 0;
  host_mutex* owned_prev = nullptr;
  host_mutex* owned_next = nullptr;
  // Waited on and signalled under the guard.
  host_sync::condition freed;
};

namespace {

// The mutexes one thread owns, touched by that thread alone. Its address
// identifies the thread: it stays valid for the thread's whole life, and
// nothing points to it afterwards.
struct owner_record {
  host_mutex* owned = nullptr;
  // The thread's suspension, kept here so that a lock looks up one
  // thread-specific slot, not two; cleared when the thread lets go of it.
  host_sync::suspend_state* self = nullptr;
  // Links in the list of every thread's record; guarded.
  owner_record* prev = nullptr;
  owner_record* next = nullptr;
};

// Every record of a thread that has not ended. A thread's own slot is not
// all that holds its record: the main thread's is never given back (the
// slot's destructor does not run at process exit), and it is not lost.
owner_record* g_records = nullptr;  // guarded by host_sync::guard

// Stands as the owner of a mutex whose last owner ended holding it.
owner_record g_abandoned;
owner_record* const abandoned_mark = &g_abandoned;

#ifdef ZYL_TEST_SEAMS
std::atomic<bool> g_refuse_create{false};
std::atomic<int> g_open{0};
#endif

void link_owned(owner_record* r, host_mutex* m) noexcept {
  m->owned_prev = nullptr;
  m->owned_next = r->owned;
  if (r->owned) r->owned->owned_prev = m;
  r->owned = m;
}

void unlink_owned(owner_record* r, host_mutex* m) noexcept {
  if (m->owned_prev)
    m->owned_prev->owned_next = m->owned_next;
  else
    r->owned = m->owned_next;
  if (m->owned_next) m->owned_next->owned_prev = m->owned_prev;
  m->owned_prev = m->owned_next = nullptr;
}

void release_ref(host_mutex* m) noexcept {
  if (m->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m;
}

// The calling thread has just made itself the owner.
host_wait_status took(host_mutex* m, owner_record* self, bool was_abandoned) noexcept {
  m->refs.fetch_add(1, std::memory_order_relaxed);
  m->depth = 1;
  link_owned(self, m);
  return was_abandoned ? host_wait_status::abandoned : host_wait_status::ready;
}

bool try_take(host_mutex* m, owner_record* self, host_wait_status& result) noexcept {
  owner_record* expected = nullptr;
  if (m->owner.compare_exchange_strong(expected, self)) {
    result = took(m, self, false);
    return true;
  }
  if (expected != abandoned_mark || !m->owner.compare_exchange_strong(expected, self)) return false;
  result = took(m, self, true);
  return true;
}

// Gives the mutex up (free, or abandoned) and wakes a waiter if there is
// one. The owner is stored before the waiters are counted, and a waiter
// counts itself before it looks at the owner: either the waiter sees the
// mutex given up or this sees the waiter.
void let_go(host_mutex* m, owner_record* now) noexcept {
  m->owner.store(now);
  if (m->waiters.load() != 0) {
    host_sync::guard g;
    m->freed.signal();
  }
}

void abandon_all(owner_record* r) noexcept {
  while (host_mutex* m = r->owned) {
    unlink_owned(r, m);
    m->depth = 0;
    let_go(m, abandoned_mark);
    release_ref(m);  // the owner's
  }
}

// Each thread's record is made on its first lock and kept in a
// thread-specific slot, whose destructor abandons what the thread still
// owns when it ends. Not a thread_local: a module loaded at run time gets
// such storage from the heap on a thread's first touch, and the C library
// aborts the process when that allocation fails or when it can't register
// the destructor; here a failure only fails the lock.
pthread_key_t g_owner_key;
std::atomic<bool> g_owner_key_made{false};
pthread_once_t g_owner_key_once = PTHREAD_ONCE_INIT;

void end_of_thread(void* record) noexcept {
  auto* r = static_cast<owner_record*>(record);
  abandon_all(r);
  {
    host_sync::guard g;
    if (r->prev)
      r->prev->next = r->next;
    else
      g_records = r->next;
    if (r->next) r->next->prev = r->prev;
  }
  delete r;
}

void make_owner_key() noexcept {
  if (pthread_key_create(&g_owner_key, end_of_thread) == 0) g_owner_key_made.store(true, std::memory_order_release);
}

// The calling thread's record; made when `make` is set and there is none
// yet. Null when there is none or it can't be made.
owner_record* current_owner(bool make) noexcept {
  if (!g_owner_key_made.load(std::memory_order_acquire)) {
    pthread_once(&g_owner_key_once, make_owner_key);
    if (!g_owner_key_made.load(std::memory_order_acquire)) return nullptr;
  }
  auto* r = static_cast<owner_record*>(pthread_getspecific(g_owner_key));
  if (r || !make) return r;
  r = new (std::nothrow) owner_record;
  if (!r) return nullptr;
  r->self = host_sync::current_suspend_state();
  if (pthread_setspecific(g_owner_key, r) != 0) {
    delete r;
    return nullptr;
  }
  host_sync::guard g(r->self);
  r->next = g_records;
  if (g_records) g_records->prev = r;
  g_records = r;
  return r;
}

}  // namespace

host_mutex* host_mutex_create() noexcept {
#ifdef ZYL_TEST_SEAMS
  if (g_refuse_create.load()) return nullptr;
#endif
  host_mutex* m = new (std::nothrow) host_mutex();
#ifdef ZYL_TEST_SEAMS
  if (m) g_open.fetch_add(1);
#endif
  return m;
}

void host_mutex_close(host_mutex* mutex) noexcept {
  if (!mutex) return;
#ifdef ZYL_TEST_SEAMS
  g_open.fetch_sub(1);
#endif
  release_ref(mutex);
}

host_wait_status host_mutex_lock(host_mutex* mutex, uint32_t timeout_ms) noexcept {
  if (!mutex) return host_wait_status::failed;
  owner_record* self = current_owner(true);
  if (!self) return host_wait_status::failed;
  if (mutex->owner.load(std::memory_order_relaxed) == self) {
    if (mutex->depth == UINT32_MAX) return host_wait_status::failed;
    ++mutex->depth;
    return host_wait_status::ready;
  }
  owner_record* expected = nullptr;
  if (mutex->owner.compare_exchange_strong(expected, self)) return took(mutex, self, false);

  const host_sync::deadline until = host_sync::deadline_after(timeout_ms);
  host_sync::guard g(self->self);
  mutex->refs.fetch_add(1, std::memory_order_relaxed);
  mutex->waiters.fetch_add(1);
  // The owner is looked at before the clock on every wakeup, so a release
  // that signals this waiter as its time runs out is never lost.
  host_wait_status result = host_wait_status::timeout;
  bool expired = false;
  for (;;) {
    if (g.suspended()) {
      // A suspended thread takes nothing: the turn it may have been woken
      // for goes to another waiter, and it competes again once resumed.
      const owner_record* o = mutex->owner.load();
      if ((!o || o == abandoned_mark) && mutex->waiters.load() > 1) mutex->freed.signal();
      g.park_while_suspended();
      continue;
    }
    if (try_take(mutex, self, result)) break;
    if (expired || until.immediate) break;
    expired = !mutex->freed.wait(g, until);
  }
  mutex->waiters.fetch_sub(1);
  release_ref(mutex);  // the waiter's
  return result;
}

bool host_mutex_unlock(host_mutex* mutex) noexcept {
  if (!mutex) return false;
  owner_record* self = current_owner(false);
  if (!self || mutex->owner.load(std::memory_order_relaxed) != self) return false;
  if (--mutex->depth != 0) return true;
  unlink_owned(self, mutex);
  let_go(mutex, nullptr);
  release_ref(mutex);  // the owner's
  return true;
}

void host_sync::abandon_owned_mutexes() noexcept {
  if (owner_record* r = current_owner(false)) {
    abandon_all(r);
    r->self = nullptr;  // the thread's suspension is about to go
  }
}

#ifdef ZYL_TEST_SEAMS
void host_mutex_refuse_create(bool refuse) noexcept { g_refuse_create.store(refuse); }
int host_mutex_open_count() noexcept { return g_open.load(); }
#endif
