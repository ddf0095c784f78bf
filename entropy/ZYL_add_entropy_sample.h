// The continuous test on timing samples: the low bits of successive samples
// are cut into blocks of 16 bits or more; a block equal to the last accepted
// one is dropped, the tenth such repeat in a row enters the error state, and
// every accepted block goes to the pool.
#pragma once
#include <cstdint>

class ZYL_crypto_entropy_buffer;

// `nbits` low bits of `sample` count (1 to 64; more counts as 64, 0 adds
// nothing). The test's state is process-wide and guarded by a process-wide
// lock, so sources in different factory trees may call it at once. Throws
// ZYL_exception 0xcc000009 "Entropy failed continuous test (add)" after
// entering the error state.
void ZYL_add_entropy_sample(uint64_t sample, uint32_t nbits, ZYL_crypto_entropy_buffer* sink);

#ifdef ZYL_TEST_SEAMS
// The test's process-wide state, for tests that look at it.
struct ZYL_continuous_test_state {
  int32_t first_block;
  uint64_t reference;
  uint32_t reference_bits;
  uint64_t current;
  uint32_t current_bits;
  uint32_t repeats;
};
ZYL_continuous_test_state ZYL_continuous_test_snapshot();
// Back to the state at process start.
void ZYL_continuous_test_reset();
#endif
