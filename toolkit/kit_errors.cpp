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

namespace kit_internal {
namespace {

void copy_text(char* to, size_t room, const char* from) noexcept {
  size_t n = 0;
  if (from)
    for (; n + 1 < room && from[n]; ++n) to[n] = from[n];
  to[n] = 0;
}

}  // namespace

call_errors::call_errors() noexcept {
  // Inside a service's scope, what its earlier calls left is the scope's
  // to drop: dropped now, the scope's mark is again on the top.
  if (error_scope_active()) {
    ERR_pop_to_mark();
    ERR_set_mark();
  }
  // Whatever is left belongs to the caller: set aside, oldest first.
  const char *file = nullptr, *func = nullptr, *data = nullptr;
  int line = 0, flags = 0;
  while (aside_count_ < most) {
    const unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags);
    if (code == 0) break;
    entry& e = aside_[aside_count_++];
    e.code = code;
    copy_text(e.file, sizeof e.file, file);
    copy_text(e.func, sizeof e.func, func);
    e.line = line;
    e.has_data = (flags & ERR_TXT_STRING) && data && *data;
    copy_text(e.data, sizeof e.data, e.has_data ? data : nullptr);
  }
}

size_t call_errors::read(unsigned long* codes, size_t room) noexcept {
  size_t n = 0;
  for (unsigned long code; (code = ERR_get_error()) != 0; ++n)
    if (n < room) codes[n] = code;
  return n;
}

call_errors::~call_errors() {
  if (aside_count_ == 0) return;  // the call's own errors stay for the scope to drop
  ERR_clear_error();
  for (size_t i = 0; i < aside_count_; ++i) {
    const entry& e = aside_[i];
    ERR_new();
    ERR_set_debug(e.file, e.line, e.func);
    const int lib = ERR_GET_LIB(e.code);
    const int reason = ERR_GET_REASON(e.code);
    if (e.has_data) ERR_set_error(lib, reason, "%s", e.data);
    else ERR_set_error(lib, reason, nullptr);
  }
  // The queue was not empty, so the toolkit's scope (the call's own, or
  // the service's) had marked its top.
  ERR_set_mark();
}

}  // namespace kit_internal
