/*
 * Issues CPUID, a 32-bit RDRAND and RDTSC, and answers whether AES or SHA instructions may be
 * used. The three feature checks read CPUID directly and keep their answer in a function-local
 * static, so the detection runs once even when threads make the first call together. In test
 * builds the host_ functions for the three instructions look for a replacement first; the feature
 * checks do not, so a replaced CPUID leaves them unchanged.
 */
#include "host/host_cpu.h"

#include <cpuid.h>
#include <immintrin.h>
#include <x86intrin.h>

#include <atomic>

namespace {

host_cpuid_result cpuid_instruction(uint32_t leaf) noexcept {
  host_cpuid_result r;
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

bool rdrand_present() noexcept {
  static const bool present = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1 is read only if the processor offers it; __get_cpuid_max gives 0 when there is no
    // CPUID, which also ends here as false.
    if (__get_cpuid_max(0, nullptr) < 1) return false;
    __cpuid(1, a, b, c, d);
    return (c & bit_RDRND) != 0;
  }();
  return present;
}

bool aesni_present() noexcept {
  static const bool present = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 1) return false;
    __cpuid(1, a, b, c, d);
    return (c & bit_AES) != 0 && (c & bit_SSSE3) != 0;
  }();
  return present;
}

bool sha_present() noexcept {
  static const bool present = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, a, b, c, d);
    // The leaf 1 answer has to be kept now, because the leaf 7 query below overwrites all four
    // registers.
    const bool sse = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
    __cpuid_count(7, 0, a, b, c, d);
    return sse && (b & bit_SHA) != 0;
  }();
  return present;
}

// Only this function is compiled for the RDRAND extension; it runs only
// after CPUID reported it.
__attribute__((target("rdrnd"))) bool rdrand_instruction(uint32_t* value) noexcept {
  unsigned int v;
  // The draw goes into a local first, so a failed one leaves the caller's target as it was.
  if (!_rdrand32_step(&v)) return false;
  *value = v;
  return true;
}

#ifdef ZYL_TEST_SEAMS
std::atomic<host_cpuid_fn> g_cpuid{nullptr};
std::atomic<host_rdrand32_fn> g_rdrand{nullptr};
std::atomic<host_rdtsc_fn> g_rdtsc{nullptr};
#endif

}  // namespace

host_cpuid_result host_cpuid(uint32_t leaf) noexcept {
#ifdef ZYL_TEST_SEAMS
  // The pointer is loaded once and that copy is called, so a test that restores null between the
  // check and the call can't cause a call through null.
  if (host_cpuid_fn fn = g_cpuid.load()) return fn(leaf);
#endif
  return cpuid_instruction(leaf);
}

bool host_rdrand32(uint32_t* value) noexcept {
#ifdef ZYL_TEST_SEAMS
  if (host_rdrand32_fn fn = g_rdrand.load()) return fn(value);
#endif
  // The order matters: on a processor without RDRAND the instruction would fault, and the short
  // circuit keeps it from being reached.
  return rdrand_present() && rdrand_instruction(value);
}

uint64_t host_rdtsc() noexcept {
#ifdef ZYL_TEST_SEAMS
  if (host_rdtsc_fn fn = g_rdtsc.load()) return fn();
#endif
  return __rdtsc();
}

bool host_cpu_has_aesni() noexcept { return aesni_present(); }

bool host_cpu_has_sha() noexcept { return sha_present(); }

#ifdef ZYL_TEST_SEAMS
void host_cpu_override_cpuid(host_cpuid_fn fn) noexcept { g_cpuid.store(fn); }
void host_cpu_override_rdrand32(host_rdrand32_fn fn) noexcept { g_rdrand.store(fn); }
void host_cpu_override_rdtsc(host_rdtsc_fn fn) noexcept { g_rdtsc.store(fn); }
// Skips the replacement: an override that passed a call on through host_cpuid would end up calling
// itself.
host_cpuid_result host_cpuid_real(uint32_t leaf) noexcept { return cpuid_instruction(leaf); }
bool host_rdrand32_real(uint32_t* value) noexcept { return rdrand_present() && rdrand_instruction(value); }
#endif
