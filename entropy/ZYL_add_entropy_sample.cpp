#include "entropy/ZYL_add_entropy_sample.h"

#include <mutex>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "entropy/ZYL_crypto_entropy_buffer.h"

namespace {

// One set per process, never reset: a second source continues the same
// reference, open block and repeat count.
int32_t continuous_test_first_block = 1;
uint64_t continuous_test_reference = 0;
uint32_t continuous_test_reference_bits = 0;
uint64_t continuous_test_current = 0;
uint32_t continuous_test_current_bits = 0;
uint32_t continuous_test_repeats = 0;

// Each caller holds its own source's mutex; this one serialises the sources
// of one process. It is always taken last, so the order never inverts.
std::mutex& continuous_test_lock() {
  static std::mutex lock;
  return lock;
}

constexpr uint32_t block_bits = 16;
constexpr uint32_t repeats_allowed = 9;
const char* const continuous_test_failure = "Entropy failed continuous test (add)";

uint64_t shift_in(uint64_t block, uint64_t m, uint32_t nbits) {
  return (nbits >= 64 ? 0 : block << nbits) | m;
}

}  // namespace

void ZYL_add_entropy_sample(uint64_t sample, uint32_t nbits, ZYL_crypto_entropy_buffer* sink) {
  if (nbits == 0) return;
  if (nbits > 64) nbits = 64;
  const uint64_t m = nbits == 64 ? sample : sample & ((uint64_t{1} << nbits) - 1);

  std::lock_guard<std::mutex> hold(continuous_test_lock());
  if (continuous_test_first_block == 1) {
    // The first block is accepted whole, sample by sample, as the first
    // reference.
    continuous_test_reference = shift_in(continuous_test_reference, m, nbits);
    continuous_test_reference_bits += nbits;
    continuous_test_first_block = continuous_test_reference_bits < block_bits ? 1 : 0;
    sink->add_bits(sample, nbits);
    return;
  }

  continuous_test_current = shift_in(continuous_test_current, m, nbits);
  continuous_test_current_bits += nbits;
  if (continuous_test_current_bits < block_bits) return;

  if (continuous_test_current == continuous_test_reference) {
    if (++continuous_test_repeats > repeats_allowed) {
      ZYL_enter_error_state(continuous_test_failure, ZYL_E_ERROR_STATE);
      throw ZYL_exception(continuous_test_failure, ZYL_E_ERROR_STATE);
    }
    continuous_test_current = 0;
    continuous_test_current_bits = 0;
    return;
  }

  sink->add_bits(continuous_test_current, continuous_test_current_bits);
  continuous_test_reference = continuous_test_current;
  continuous_test_reference_bits = continuous_test_current_bits;
  continuous_test_repeats = 0;
  continuous_test_current = 0;
  continuous_test_current_bits = 0;
}

#ifdef ZYL_TEST_SEAMS
ZYL_continuous_test_state ZYL_continuous_test_snapshot() {
  std::lock_guard<std::mutex> hold(continuous_test_lock());
  return {continuous_test_first_block, continuous_test_reference, continuous_test_reference_bits,
          continuous_test_current, continuous_test_current_bits, continuous_test_repeats};
}

void ZYL_continuous_test_reset() {
  std::lock_guard<std::mutex> hold(continuous_test_lock());
  continuous_test_first_block = 1;
  continuous_test_reference = 0;
  continuous_test_reference_bits = 0;
  continuous_test_current = 0;
  continuous_test_current_bits = 0;
  continuous_test_repeats = 0;
}
#endif
