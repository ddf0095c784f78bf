// Replaces the C library's allocation functions and the global operator new
// and delete for the test process. Each forwards to the allocator that
// would otherwise have served it (the C library's, or the sanitizer's),
// found with dlsym; the few allocations dlsym itself makes meanwhile come
// from a small arena of fixed memory.
#include "faults/fault_allocator.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

using malloc_fn = void* (*)(std::size_t);
using calloc_fn = void* (*)(std::size_t, std::size_t);
using realloc_fn = void* (*)(void*, std::size_t);
using free_fn = void (*)(void*);
using posix_memalign_fn = int (*)(void**, std::size_t, std::size_t);
using aligned_fn = void* (*)(std::size_t, std::size_t);
using usable_size_fn = std::size_t (*)(void*);

// Filled once by ready() and only read after that. The wrappers below call through it rather than
// by name, since a plain call to malloc here would come back to this file's own malloc.
struct next_allocator {
  malloc_fn malloc = nullptr;
  calloc_fn calloc = nullptr;
  realloc_fn realloc = nullptr;
  free_fn free = nullptr;
  posix_memalign_fn posix_memalign = nullptr;
  aligned_fn aligned_alloc = nullptr;
  aligned_fn memalign = nullptr;
  usable_size_fn usable_size = nullptr;
};

next_allocator g_next;
// Constant-initialised like g_next and the counters, so an allocation made before the program's
// static constructors run finds it in order.
std::atomic<int> g_state{0};  // 0 unresolved, 1 resolving, 2 ready

// Blocks of the arena carry their size in front.
constexpr std::size_t arena_header = 16;
// 65536 bytes for the whole life of the process: space handed out is never taken back.
alignas(16) unsigned char g_arena[1 << 16];
std::atomic<std::size_t> g_arena_used{0};

// Tells arena blocks from those of the next allocator, whose free and realloc must not be given
// them.
bool in_arena(const void* p) {
  auto* b = static_cast<const unsigned char*>(p);
  return b >= g_arena && b < g_arena + sizeof g_arena;
}

// The size is rounded up to 16 and the header is 16 too, so each block stays aligned to 16. For n
// = 20, need is 16 + 32 = 48: the first block starts at 0 and its caller gets offset 16, the next
// starts at 48. fetch_add gives threads separate ranges without a lock.
void* arena_alloc(std::size_t n) {
  const std::size_t need = arena_header + ((n + 15) & ~std::size_t{15});
  const std::size_t at = g_arena_used.fetch_add(need);
  // The counter isn't set back after a request that didn't fit, so later requests get null as
  // well.
  if (at + need > sizeof g_arena) return nullptr;
  std::memcpy(g_arena + at, &n, sizeof n);
  return g_arena + at + arena_header;
}

// Valid only for a pointer arena_alloc returned: it reads the size as asked for, not as rounded,
// from the header in front.
std::size_t arena_size(const void* p) {
  std::size_t n;
  std::memcpy(&n, static_cast<const unsigned char*>(p) - arena_header, sizeof n);
  return n;
}

template <class F>
F next_symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// False while the real functions are being looked up: the caller then
// serves itself from the arena.
bool ready() {
  // Pairs with the release store below: whoever reads 2 also sees g_next filled in.
  int state = g_state.load(std::memory_order_acquire);
  if (state == 2) return true;
  int expected = 0;
  // One thread wins the step from 0 to 1 and does the lookup. Others fail here, and so does the
  // winner itself when dlsym allocates and comes back through malloc or calloc, which ends the
  // recursion.
  if (!g_state.compare_exchange_strong(expected, 1)) {
    return false;
  }
  // Gathered in a local and copied whole, so g_next is complete before state 2 is published.
  next_allocator n;
  n.malloc = next_symbol<malloc_fn>("malloc");
  n.calloc = next_symbol<calloc_fn>("calloc");
  n.realloc = next_symbol<realloc_fn>("realloc");
  n.free = next_symbol<free_fn>("free");
  n.posix_memalign = next_symbol<posix_memalign_fn>("posix_memalign");
  n.aligned_alloc = next_symbol<aligned_fn>("aligned_alloc");
  n.memalign = next_symbol<aligned_fn>("memalign");
  n.usable_size = next_symbol<usable_size_fn>("malloc_usable_size");
  g_next = n;
  g_state.store(2, std::memory_order_release);
  return true;
}

// The counters and limits mean something only between arm and disarm; while this is false,
// fail_this leaves them alone.
std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_new_calls{0}, g_c_calls{0}, g_injected{0};
std::atomic<uint64_t> g_fail_new{0}, g_fail_c{0};
std::atomic<bool> g_c_one_thread{false};
// Not atomic: written by fault_allocator_arm and read only when g_c_one_thread is set.
pthread_t g_c_thread;

// Counts one call; true when it is the one to fail.
bool fail_this(std::atomic<uint64_t>& calls, const std::atomic<uint64_t>& fail_at) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  // Calls are numbered from 1, so a limit of 0 matches none. With a limit of 3, the third call
  // sees n = 3 and fails; the fourth sees 4 and goes through, so one arming fails at most one call
  // of each kind.
  const uint64_t n = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != fail_at.load(std::memory_order_relaxed)) return false;
  g_injected.fetch_add(1);
  return true;
}

bool fail_c() {
  // Calls of other threads are neither failed nor counted, so the numbering follows the arming
  // thread alone.
  if (g_c_one_thread.load(std::memory_order_relaxed) && !pthread_equal(pthread_self(), g_c_thread)) return false;
  return fail_this(g_c_calls, g_fail_c);
}

// Goes straight to the next malloc, not to the malloc below, so an operator new isn't counted as a
// C allocation too. Size 0 becomes 1, so that null always means failure.
void* new_block(std::size_t n) {
  if (fail_this(g_new_calls, g_fail_new)) return nullptr;
  if (!ready()) return arena_alloc(n);
  return g_next.malloc(n ? n : 1);
}

void* new_aligned_block(std::size_t n, std::size_t align) {
  if (fail_this(g_new_calls, g_fail_new)) return nullptr;
  void* p = nullptr;
  // posix_memalign refuses alignments below the size of a pointer: with 8-byte pointers, an
  // alignment of 4 is raised to 8.
  if (!ready() || g_next.posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, n ? n : 1) != 0)
    return nullptr;
  return p;
}

// Takes a pointer to member instead of the function itself, because g_next may still be empty when
// the arguments are evaluated; it is read only after ready() has filled it. Calls made during the
// lookup are not counted.
void* aligned_c(aligned_fn next_allocator::*fn, std::size_t align, std::size_t n) {
  if (!ready()) return nullptr;
  if (fail_c()) {
    errno = ENOMEM;
    return nullptr;
  }
  return (g_next.*fn)(align, n);
}

std::atomic<fault_allocator_watch_fn> g_watch{nullptr};

// The one way out for free, every operator delete and the watched realloc. Arena blocks are
// dropped first, without asking ready(), as dlsym may free its own while the lookup runs.
void give_back(void* p) {
  if (!p || in_arena(p)) return;
  if (!ready()) return;
  // Runs before the free, while the block is still owned. The size shown is the usable one, which
  // can exceed what was asked for.
  if (fault_allocator_watch_fn watch = g_watch.load(std::memory_order_acquire))
    watch(p, g_next.usable_size ? g_next.usable_size(p) : 0);
  g_next.free(p);
}

}  // namespace

// The switch goes on last, once the thread, the counters and the limits are in place.
void fault_allocator_arm(uint64_t fail_new, uint64_t fail_c, bool calling_thread_only) {
  g_c_thread = pthread_self();
  g_c_one_thread.store(calling_thread_only);
  g_new_calls.store(0);
  g_c_calls.store(0);
  g_injected.store(0);
  g_fail_new.store(fail_new);
  g_fail_c.store(fail_c);
  g_armed.store(true);
}

void fault_allocator_watch_frees(fault_allocator_watch_fn watch) { g_watch.store(watch, std::memory_order_release); }

fault_allocator_counts fault_allocator_disarm() {
  // Stops the counting before the counters are read. They keep their values until the next arm, so
  // a second disarm returns the same counts.
  g_armed.store(false);
  fault_allocator_counts c;
  c.new_calls = g_new_calls.load();
  c.c_calls = g_c_calls.load();
  c.injected = g_injected.load();
  return c;
}

extern "C" {

void* malloc(std::size_t n) {
  if (!ready()) return arena_alloc(n);
  if (fail_c()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_next.malloc(n);
}

void* calloc(std::size_t count, std::size_t size) {
  if (!ready()) {
    // Needed only for the arena, which gets the product; the next calloc receives both factors.
    if (size && count > SIZE_MAX / size) return nullptr;
    return arena_alloc(count * size);  // the arena is zero and never reused
  }
  if (fail_c()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_next.calloc(count, size);
}

void* realloc(void* p, std::size_t n) {
  if (p && in_arena(p)) {
    // Passes through malloc above, so the move counts as one C allocation and can be the one that
    // fails. A block of 24 bytes grown to 100 copies 24; shrunk to 10, it copies 10.
    void* q = malloc(n);
    if (q) std::memcpy(q, p, arena_size(p) < n ? arena_size(p) : n);
    return q;
  }
  if (!ready()) return p ? nullptr : arena_alloc(n);
  // Decided before anything is touched: on failure the old block stays valid and the caller's, as
  // realloc promises.
  if (fail_c()) {
    errno = ENOMEM;
    return nullptr;
  }
  if (p && g_watch.load(std::memory_order_acquire)) {
    // Moved, so that the watch sees what the old block held.
    if (n == 0) {
      give_back(p);
      return nullptr;
    }
    // The next malloc, since this realloc was already counted above.
    void* q = g_next.malloc(n);
    if (!q) return nullptr;
    const std::size_t held = g_next.usable_size ? g_next.usable_size(p) : 0;
    std::memcpy(q, p, held < n ? held : n);
    give_back(p);
    return q;
  }
  return g_next.realloc(p, n);
}

void free(void* p) { give_back(p); }

int posix_memalign(void** out, std::size_t align, std::size_t n) {
  if (!ready()) return ENOMEM;
  // Reports by its return value, not errno, and leaves *out alone.
  if (fail_c()) return ENOMEM;
  return g_next.posix_memalign(out, align, n);
}

void* aligned_alloc(std::size_t align, std::size_t n) { return aligned_c(&next_allocator::aligned_alloc, align, n); }

void* memalign(std::size_t align, std::size_t n) { return aligned_c(&next_allocator::memalign, align, n); }

}  // extern "C"

// Null from new_block, injected or real, becomes bad_alloc at once; no new-handler is called.
void* operator new(std::size_t n) {
  if (void* p = new_block(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = new_block(n)) return p;
  throw std::bad_alloc();
}
// The nothrow forms share the same counter, so they take their place in the numbering of operator
// new.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return new_block(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return new_block(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = new_aligned_block(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = new_aligned_block(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return new_aligned_block(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return new_aligned_block(n, static_cast<std::size_t>(a));
}

// Every form can end in the same free: plain and aligned blocks come from the next malloc and
// posix_memalign, and free takes both without size or alignment.
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete(void* p, std::align_val_t) noexcept { give_back(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give_back(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give_back(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { give_back(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { give_back(p); }
