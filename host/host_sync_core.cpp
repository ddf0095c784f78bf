#include "host/host_sync_core.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace host_sync {

namespace {
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// The calling thread's suspension, set on host threads only. Read by guards,
// never by the signal handler, which finds the state in the signal itself.
// A thread-specific slot rather than a thread_local: a module loaded at run
// time would get its thread_local storage from the heap on each thread's
// first touch, and the C library aborts the process when that fails.
pthread_key_t g_self_key;
std::atomic<bool> g_self_key_made{false};
pthread_once_t g_self_key_once = PTHREAD_ONCE_INIT;

void make_self_key() noexcept {
  if (pthread_key_create(&g_self_key, nullptr) == 0) g_self_key_made.store(true, std::memory_order_release);
}


int load(const int& word) noexcept { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
}  // namespace

int suspend_signal() noexcept { return SIGRTMAX - 2; }

suspend_state* current_suspend_state() noexcept {
  if (!g_self_key_made.load(std::memory_order_acquire)) return nullptr;
  return static_cast<suspend_state*>(pthread_getspecific(g_self_key));
}

bool bind_suspend_state(suspend_state* state) noexcept {
  pthread_once(&g_self_key_once, make_self_key);
  return g_self_key_made.load(std::memory_order_acquire) && pthread_setspecific(g_self_key, state) == 0;
}

void park(suspend_state* state) noexcept {
  for (;;) {
    const int count = __atomic_load_n(&state->count, __ATOMIC_ACQUIRE);
    if (count <= 0) return;
    // Returns at once when the count has changed meanwhile, on a wakeup and
    // on an interruption; the loop sorts them out.
    syscall(SYS_futex, &state->count, FUTEX_WAIT_PRIVATE, count, nullptr, nullptr, 0);
  }
}

void suspension_landed(suspend_state* state) noexcept {
  // The handler interrupts its own thread, so the depth it reads is the
  // thread's current one: the signal fences in the guard keep the depth
  // ahead of the lock.
  if (load(state->guard_depth) > 0) {
    __atomic_store_n(&state->deferred, 1, __ATOMIC_RELAXED);
    return;
  }
  park(state);
}

guard::guard() noexcept : self_(current_suspend_state()) { enter(); }

guard::guard(suspend_state* self) noexcept : self_(self) { enter(); }

guard::~guard() {
  pthread_mutex_unlock(&g_lock);
  leave();
}

void guard::enter() noexcept {
  if (self_) {
    __atomic_store_n(&self_->guard_depth, load(self_->guard_depth) + 1, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  }
  pthread_mutex_lock(&g_lock);
}

void guard::leave() noexcept {
  if (!self_) return;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  const int depth = load(self_->guard_depth) - 1;
  __atomic_store_n(&self_->guard_depth, depth, __ATOMIC_RELAXED);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  // A suspension that landed while the lock was held parks the thread now.
  if (depth == 0 && __atomic_exchange_n(&self_->deferred, 0, __ATOMIC_RELAXED)) park(self_);
}

pthread_mutex_t* guard::native() noexcept { return &g_lock; }

bool guard::suspended() const noexcept { return self_ && load(self_->count) > 0; }

bool guard::park_while_suspended() noexcept {
  if (!suspended()) return false;
  pthread_mutex_unlock(&g_lock);
  leave();
  park(self_);
  enter();
  return true;
}

deadline deadline_after(uint32_t timeout_ms) noexcept {
  deadline d;
  if (timeout_ms == 0) {
    d.immediate = true;
    return d;
  }
  if (timeout_ms == host_wait_forever) {
    d.forever = true;
    return d;
  }
  clock_gettime(CLOCK_MONOTONIC, &d.at);
  d.at.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  d.at.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (d.at.tv_nsec >= 1000000000L) {
    d.at.tv_nsec -= 1000000000L;
    d.at.tv_sec += 1;
  }
  return d;
}

condition::condition() noexcept {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

condition::~condition() { pthread_cond_destroy(&cond_); }

bool condition::wait(guard& held, const deadline& until) noexcept {
  if (until.immediate) return false;
  suspend_state* const self = held.self();
  if (self) self->waiting_on = this;
  bool in_time = true;
  if (until.forever)
    pthread_cond_wait(&cond_, held.native());
  else
    // A wakeup without a signal returns 0 like a signal does; only the
    // deadline ends the wait from here.
    in_time = pthread_cond_timedwait(&cond_, held.native(), &until.at) != ETIMEDOUT;
  if (self) self->waiting_on = nullptr;
  return in_time;
}

void condition::signal() noexcept { pthread_cond_signal(&cond_); }

void condition::broadcast() noexcept { pthread_cond_broadcast(&cond_); }

}  // namespace host_sync
