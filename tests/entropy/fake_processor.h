// Processors and generators that the RDRAND tests present through the host
// layer's seams.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "entropy/ZYL_rdrand32.h"
#include "host/host_cpu.h"

namespace fake_processor {

inline host_cpuid_result vendor_leaf(const char* vendor) {
  host_cpuid_result r;
  r.eax = 1;
  std::memcpy(&r.ebx, vendor, 4);
  std::memcpy(&r.edx, vendor + 4, 4);
  std::memcpy(&r.ecx, vendor + 8, 4);
  return r;
}

inline host_cpuid_result feature_leaf(bool rdrand) {
  host_cpuid_result r;
  r.ecx = rdrand ? 0x40000000u : 0;
  return r;
}

inline host_cpuid_result intel_with_rdrand(uint32_t leaf) {
  return leaf == 0 ? vendor_leaf("GenuineIntel") : feature_leaf(true);
}
inline host_cpuid_result intel_without_rdrand(uint32_t leaf) {
  return leaf == 0 ? vendor_leaf("GenuineIntel") : feature_leaf(false);
}
inline host_cpuid_result amd_with_rdrand(uint32_t leaf) {
  return leaf == 0 ? vendor_leaf("AuthenticAMD") : feature_leaf(true);
}

// Every read delivers the number of reads made so far, counting from 1.
inline std::atomic<uint32_t> reads{0};
inline bool counting(uint32_t* v) {
  *v = reads.fetch_add(1) + 1;
  return true;
}
inline bool repeating(uint32_t* v) {
  reads.fetch_add(1);
  *v = 0x600DF00D;
  return true;
}
inline bool failing(uint32_t*) {
  reads.fetch_add(1);
  return false;
}
// Fails 9 times, then delivers, in every draw.
inline bool ninth_time_lucky(uint32_t* v) {
  const uint32_t n = reads.fetch_add(1) + 1;
  if (n % 10 != 0) return false;
  *v = n;
  return true;
}

// Presents `cpuid` and `rdrand` (null: the real instruction) and forgets
// what the source learnt of the processor before.
inline void present(host_cpuid_fn cpuid, host_rdrand32_fn rdrand) {
  host_cpu_override_cpuid(cpuid);
  host_cpu_override_rdrand32(rdrand);
  reads.store(0);
  ZYL_rdrand32_forget_support();
}

inline void restore() { present(nullptr, nullptr); }

}  // namespace fake_processor
