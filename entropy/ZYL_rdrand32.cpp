/*
 * Decides from CPUID whether RDRAND may be used and draws single words from it. The free functions
 * return 0 for success, which the class turns into bool. read() does not check support itself, so
 * callers ask is_supported() first.
 */
#include "entropy/ZYL_rdrand32.h"

#include <atomic>
#include <cstring>

#include "host/host_cpu.h"

namespace {

// 0 not computed yet, 1 without RDRAND, 2 with. Two threads that compute it
// together store the same answer.
std::atomic<int> rdrand_supported_cache{0};

constexpr uint32_t rdrand_feature_bit = 0x40000000;

}  // namespace

int ZYL_check_genuine_intel() {
  const host_cpuid_result r = host_cpuid(0);
  char vendor[12];
  // CPUID spreads the vendor string over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel".
  std::memcpy(vendor, &r.ebx, 4);
  std::memcpy(vendor + 4, &r.edx, 4);
  std::memcpy(vendor + 8, &r.ecx, 4);
  return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 0 : 1;
}

int ZYL_check_rdrand() {
  if (ZYL_check_genuine_intel() != 0) return 1;
  return (host_cpuid(1).ecx & rdrand_feature_bit) ? 0 : 1;
}

int ZYL_read_rdrand(uint32_t* value) { return host_rdrand32(value) ? 0 : 1; }

bool ZYL_rdrand32::is_supported() {
  int cached = rdrand_supported_cache.load(std::memory_order_acquire);
  if (cached == 0) {
    // A negative answer is stored as 1, not 0, so it is kept too.
    cached = ZYL_check_rdrand() == 0 ? 2 : 1;
    rdrand_supported_cache.store(cached, std::memory_order_release);
  }
  return cached == 2;
}

bool ZYL_rdrand32::read(uint32_t* value) { return ZYL_read_rdrand(value) == 0; }

#ifdef ZYL_TEST_SEAMS
void ZYL_rdrand32_forget_support() { rdrand_supported_cache.store(0); }
#endif
