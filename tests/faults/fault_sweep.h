// One allocation failing at a time through a scenario, each case in a
// child process of its own.
//
// A first child runs the scenario with nothing failing and counts the
// allocations it makes and how long it takes; then each of the module's
// own allocations (operator new) fails in turn, and a sample of the C
// library's (OpenSSL's far outnumber them), as many as the time budget
// holds. Should the module's own outgrow the budget as well, they are
// sampled too, so that a sweep keeps its time however much the scenario
// grows. ZYL_ALLOC_FAULT_ALL=1 tries every allocation;
// ZYL_ALLOC_FAULT_SEED repeats a sample.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZYLi_instance.h"
#include "core/object/ZYL_interface_ptr.h"
#include "faults/fault_allocator.h"
#include "support/child_process.h"

// AddressSanitizer's runtime can't itself survive a C allocation that fails
// while it sets a new thread up: under it, only the C allocations of the
// thread that arms the allocator fail (the module's own still fail on
// every thread).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool fault_sweep_sanitizer_runtime = true;
#else
constexpr bool fault_sweep_sanitizer_runtime = false;
#endif

// What a case's child reports: what it counted, and 0 when the scenario
// ended as it should (any other value names the fault, `detail` says more).
struct fault_report {
  fault_allocator_counts counts;
  int32_t outcome = 0;
  char detail[120] = {};
};

// Child side: disarms the allocator, then writes the report; the child's
// exit code.
int fault_sweep_report(int out, int32_t outcome, const char* detail = nullptr);

// Forks a child that runs the scenario with call `fail_new` of operator new
// or call `fail_c` of the C allocation functions failing (0: none) and
// writes a fault_report.
using fault_case_starter = std::function<std::unique_ptr<child_process>(uint64_t fail_new, uint64_t fail_c)>;

// The whole sweep, with the test's expectations: the counting run must go
// as it should, and so must every case tried. With `same_count_twice`, the
// counting run is made twice and must count the same: the cases rely on
// the scenario allocating the same way every time.
void fault_sweep_check(const fault_case_starter& start_case, bool same_count_twice = false);

// One interface of a scenario's tree, held for the scope (null when the
// tree does not answer, as under a failed allocation).
template <class T>
ZYL_interface_ptr<T> lookup(ZYLi_factory* top) {
  ZYLi_instance* p = top->get_interface(T::interface_name, nullptr);
  T* t = dynamic_cast<T*>(p);
  if (p && !t) p->release();
  return ZYL_interface_ptr<T>(t);
}
