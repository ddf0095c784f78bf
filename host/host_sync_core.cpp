#include "host/host_sync_core.h"

#include <errno.h>

namespace host_sync {

namespace {
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
}

int suspend_signal() noexcept { return SIGRTMAX - 2; }

guard::guard() noexcept {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, suspend_signal());
  pthread_sigmask(SIG_BLOCK, &block, &saved_);
  pthread_mutex_lock(&g_lock);
}

guard::~guard() {
  pthread_mutex_unlock(&g_lock);
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

pthread_mutex_t* guard::native() noexcept { return &g_lock; }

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
  if (until.forever) {
    pthread_cond_wait(&cond_, held.native());
    return true;
  }
  // A wakeup without a signal returns 0 like a signal does; only the
  // deadline ends the wait from here.
  return pthread_cond_timedwait(&cond_, held.native(), &until.at) != ETIMEDOUT;
}

void condition::signal() noexcept { pthread_cond_signal(&cond_); }

}  // namespace host_sync
