// The service-wide error scope: one OpenSSL error mark for a whole service
// call instead of one per toolkit call (each costs a look-up of the
// thread's error state).
#include <pthread.h>

#include "toolkit/kit_internal.h"

namespace {

// The thread's outermost scope, or null. A thread-specific slot needs no
// memory of its own on first use, unlike a thread_local in a loaded module.
pthread_key_t scope_key;

bool scope_key_ready() noexcept {
  static const bool ready = pthread_key_create(&scope_key, nullptr) == 0;
  return ready;
}

}  // namespace

bool kit_internal::error_scope_active() noexcept {
  return scope_key_ready() && pthread_getspecific(scope_key) != nullptr;
}

kit_error_scope::kit_error_scope() noexcept {
  if (!scope_key_ready() || pthread_getspecific(scope_key)) return;
  // Without a slot the toolkit calls inside mark for themselves, as they do
  // outside any scope.
  if (pthread_setspecific(scope_key, this) != 0) return;
  ERR_set_mark();
  owner_ = true;
}

kit_error_scope::~kit_error_scope() {
  if (!owner_) return;
  ERR_pop_to_mark();
  pthread_setspecific(scope_key, nullptr);
}
