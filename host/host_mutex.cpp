#include "host/host_mutex.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "host/host_sync_core.h"

namespace {

struct owner_record;

}  // namespace

// Every field is guarded by host_sync::guard.
struct host_mutex {
  uint32_t refs = 1;  // the handle's and one per waiting thread
  owner_record* owner = nullptr;
  uint32_t depth = 0;
  bool abandoned = false;  // the last owner ended holding it; told to the next
  uint32_t waiters = 0;
  // Links in the owner's list of owned mutexes.
  host_mutex* owned_prev = nullptr;
  host_mutex* owned_next = nullptr;
  host_sync::condition freed;
};

namespace {

// The mutexes one thread owns. Its address identifies the thread: it stays
// valid for the thread's whole life, and nothing points to it afterwards.
struct owner_record {
  host_mutex* owned = nullptr;
  // The thread's suspension, kept here so that a lock looks up one
  // thread-specific slot, not two; cleared when the thread lets go of it.
  host_sync::suspend_state* self = nullptr;
};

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

void abandon_all(owner_record* r) noexcept {
  host_sync::guard g;
  while (host_mutex* m = r->owned) {
    unlink_owned(r, m);
    m->owner = nullptr;
    m->depth = 0;
    m->abandoned = true;
    if (m->waiters) m->freed.signal();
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
  if (r) r->self = host_sync::current_suspend_state();
  if (r && pthread_setspecific(g_owner_key, r) != 0) {
    delete r;
    r = nullptr;
  }
  return r;
}

void release_locked(host_mutex* m) noexcept {
  if (--m->refs) return;
  if (m->owner) unlink_owned(m->owner, m);
  delete m;
#ifdef ZYL_TEST_SEAMS
  g_open.fetch_sub(1);
#endif
}

host_wait_status take(host_mutex* m, owner_record* self) noexcept {
  m->owner = self;
  m->depth = 1;
  link_owned(self, m);
  const bool was_abandoned = m->abandoned;
  m->abandoned = false;
  return was_abandoned ? host_wait_status::abandoned : host_wait_status::ready;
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
  host_sync::guard g;
  release_locked(mutex);
}

host_wait_status host_mutex_lock(host_mutex* mutex, uint32_t timeout_ms) noexcept {
  if (!mutex) return host_wait_status::failed;
  owner_record* self = current_owner(true);
  if (!self) return host_wait_status::failed;
  const host_sync::deadline until = host_sync::deadline_after(timeout_ms);
  host_sync::guard g(self->self);
  if (mutex->owner == self) {
    if (mutex->depth == UINT32_MAX) return host_wait_status::failed;
    ++mutex->depth;
    return host_wait_status::ready;
  }
  if (!mutex->owner) return take(mutex, self);
  if (until.immediate) return host_wait_status::timeout;

  ++mutex->refs;
  ++mutex->waiters;
  // The state is checked before the clock on every wakeup, so a release
  // that signals this waiter as its time runs out is never lost.
  host_wait_status result = host_wait_status::timeout;
  bool expired = false;
  for (;;) {
    if (g.suspended()) {
      // A suspended thread takes nothing: the turn it may have been woken
      // for goes to another waiter, and it competes again once resumed.
      if (!mutex->owner && mutex->waiters > 1) mutex->freed.signal();
      g.park_while_suspended();
      continue;
    }
    if (!mutex->owner) {
      result = take(mutex, self);
      break;
    }
    if (expired) break;
    expired = !mutex->freed.wait(g, until);
  }
  --mutex->waiters;
  release_locked(mutex);
  return result;
}

bool host_mutex_unlock(host_mutex* mutex) noexcept {
  if (!mutex) return false;
  owner_record* self = current_owner(false);
  if (!self) return false;
  host_sync::guard g(self->self);
  if (mutex->owner != self) return false;
  if (--mutex->depth == 0) {
    unlink_owned(self, mutex);
    mutex->owner = nullptr;
    if (mutex->waiters) mutex->freed.signal();
  }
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
