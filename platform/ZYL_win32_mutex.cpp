#include "platform/ZYL_win32_mutex.h"

#include "ZYL_exception.h"
#include "host/host_mutex.h"

ZYL_win32_mutex::~ZYL_win32_mutex() { host_mutex_close(mutex_handle_.load()); }

void ZYL_win32_mutex::ensure_created() {
  if (mutex_handle_.load(std::memory_order_acquire)) return;
  host_mutex* made = host_mutex_create();
  if (!made) throw ZYL_initialization_exception("Can't create mutex", ZYL_E_INITIALIZATION);
  host_mutex* expected = nullptr;
  if (!mutex_handle_.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
    host_mutex_close(made);
}

void ZYL_win32_mutex::lock(uint32_t timeout_ms) {
  ensure_created();
  host_mutex* m = mutex_handle_.load(std::memory_order_acquire);
  switch (host_mutex_lock(m, timeout_ms)) {
    case host_wait_status::ready:
      return;
    case host_wait_status::abandoned:
      // The wait made this thread the owner of a mutex whose last owner
      // ended holding it. The lock still fails, so nothing would ever
      // unlock it: give it up before reporting.
      host_mutex_unlock(m);
      break;
    default:
      break;
  }
  throw ZYL_exception("can't lock mutex", ZYL_E_MUTEX_LOCK);
}

int ZYL_win32_mutex::unlock() {
  ensure_created();
  return host_mutex_unlock(mutex_handle_.load(std::memory_order_acquire)) ? 1 : 0;
}
