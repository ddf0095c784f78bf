// The processor's 32-bit RDRAND as the generator of the RDRAND entropy
// source, with the processor checks that decide whether it is used.
#pragma once
#include <cstdint>

// 0 when CPUID leaf 0 reports the vendor "GenuineIntel", else 1.
int ZYL_check_genuine_intel();
// 0 when the processor is a GenuineIntel one whose CPUID leaf 1 reports
// RDRAND (ECX bit 30), else 1: a processor of any other vendor counts as
// without RDRAND.
int ZYL_check_rdrand();
// One RDRAND: 0 and the value stored when the processor delivered one, 1 and
// the target untouched when it did not.
int ZYL_read_rdrand(uint32_t* value);

class ZYL_rdrand32 {
 public:
  // Whether ZYL_check_rdrand passes; computed once per process, safe when
  // two threads make the first call together.
  static bool is_supported();
  // One draw, no retry: true when a value was stored.
  bool read(uint32_t* value);
};

#ifdef ZYL_TEST_SEAMS
// Forgets the cached answer so the next is_supported() asks the processor
// again (tests present different processors in one process).
void ZYL_rdrand32_forget_support();
#endif
