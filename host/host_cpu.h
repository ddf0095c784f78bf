// The processor instructions the entropy sources need: CPUID, a 32-bit
// RDRAND draw and the cycle counter; whether the sector ciphers may use the
// AES instructions, and whether the integrity check's SHA-256 may use the
// SHA extensions.
#pragma once
#include <cstdint>

struct host_cpuid_result {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// CPUID with the given leaf (sub-leaf 0).
host_cpuid_result host_cpuid(uint32_t leaf) noexcept;

// One RDRAND of 32 bits. True when the processor delivered a value (carry
// set); the target is then written, otherwise it is left untouched. A
// processor without the instruction never delivers.
bool host_rdrand32(uint32_t* value) noexcept;

// The processor's time-stamp counter (RDTSC), all 64 bits.
uint64_t host_rdtsc() noexcept;

// True when the processor offers the AES instructions and SSSE3 (asked once,
// of the real processor: the CPUID seam below does not change it).
bool host_cpu_has_aesni() noexcept;

// True when the processor offers the SHA extensions, SSSE3 and SSE4.1
// (asked once, of the real processor, like the AES answer).
bool host_cpu_has_sha() noexcept;

#ifdef ZYL_TEST_SEAMS
// Each replaces one instruction for the whole process; null restores the
// real one. A test can present another vendor, a processor without RDRAND,
// a generator that repeats or fails, or a frozen cycle counter.
using host_cpuid_fn = host_cpuid_result (*)(uint32_t leaf);
using host_rdrand32_fn = bool (*)(uint32_t* value);
using host_rdtsc_fn = uint64_t (*)();
void host_cpu_override_cpuid(host_cpuid_fn fn) noexcept;
void host_cpu_override_rdrand32(host_rdrand32_fn fn) noexcept;
void host_cpu_override_rdtsc(host_rdtsc_fn fn) noexcept;
// The real instructions, for overrides that pass some calls through.
host_cpuid_result host_cpuid_real(uint32_t leaf) noexcept;
bool host_rdrand32_real(uint32_t* value) noexcept;
#endif
