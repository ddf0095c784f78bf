// The allocation functions of the module's own copy of libcrypto. Every
// block is wiped before it goes back to the C library, when it is freed
// and when a reallocation moves it: libcrypto's DER readers and writers,
// its big numbers and its key imports free work buffers that held private
// key numbers without wiping them.
//
// Built twice: with ZYL_KIT_WIPING_ALLOCATOR for the module that carries
// its own libcrypto, without it for every program that shares the host's
// (whose allocator only the host program may choose).
#include "toolkit/kit_internal.h"

#ifdef ZYL_KIT_WIPING_ALLOCATOR
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

void* wiping_malloc(size_t n, const char*, int) { return n ? std::malloc(n) : nullptr; }

void wiping_free(void* p, const char*, int) {
  if (!p) return;
  OPENSSL_cleanse(p, malloc_usable_size(p));
  std::free(p);
}

void* wiping_realloc(void* p, size_t n, const char* file, int line) {
  if (!p) return wiping_malloc(n, file, line);
  if (n == 0) {
    wiping_free(p, file, line);
    return nullptr;
  }
  // A block that holds n bytes already stays where it is; a larger one is
  // a new block, and the old one is wiped as it is freed.
  const size_t held = malloc_usable_size(p);
  if (n <= held) return p;
  void* q = std::malloc(n);
  if (!q) return nullptr;  // the old block stays as it was
  std::memcpy(q, p, held);
  wiping_free(p, file, line);
  return q;
}

// libcrypto takes allocation functions only before its first allocation.
bool install() noexcept {
  static const bool installed = CRYPTO_set_mem_functions(wiping_malloc, wiping_realloc, wiping_free) == 1;
  return installed;
}

// As the module is loaded, before any of its own initialisers: nothing of
// libcrypto has allocated yet (its own initialiser only reads the
// processor's features).
__attribute__((constructor(101))) void install_when_loaded() { install(); }

}  // namespace

bool kit_internal::wiping_allocator_ready() noexcept { return install(); }

#else

bool kit_internal::wiping_allocator_ready() noexcept { return true; }

#endif
