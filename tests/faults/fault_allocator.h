// The allocator of the whole test process, able to fail one allocation:
// the Nth call of operator new (the module's own allocations, and those of
// the C++ library on its behalf) or the Nth call of the C library's
// allocation functions (OpenSSL's, the C library's own), counted from the
// moment it is armed, on every thread. It can also show what every block
// holds as it is given back.
#pragma once
#include <cstddef>
#include <cstdint>

struct fault_allocator_counts {
  uint64_t new_calls = 0;  // operator new, every form
  uint64_t c_calls = 0;    // malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign
  uint64_t injected = 0;   // failures made
};

// Starts counting from 0; call `fail_new` of operator new and call `fail_c`
// of the C functions fail (0: none). With `calling_thread_only`, only the
// C allocations of the calling thread count.
void fault_allocator_arm(uint64_t fail_new, uint64_t fail_c, bool calling_thread_only = false);
// Stops counting and failing; what was counted since arming.
fault_allocator_counts fault_allocator_disarm();

// Calls `watch` with every block as it goes back to the allocator (free,
// operator delete, and the old block of a realloc, which then always
// moves), before anything changes it; null stops. `watch` runs on the
// freeing thread and must not allocate.
using fault_allocator_watch_fn = void (*)(const void* block, std::size_t size);
void fault_allocator_watch_frees(fault_allocator_watch_fn watch);
