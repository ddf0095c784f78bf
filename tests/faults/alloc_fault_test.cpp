// One allocation fails: the export, a first encryption and a first random
// request must each end in null, a factory or the service's exception, and
// never in the death of the process. Each case is a fresh child that makes
// its own export (the sweep: faults/fault_sweep.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ZYLi_crypto_sym_encryptor.h"
#include "ZYLi_rand_source.h"
#include "core/object/ZYL_interface_ptr.h"
#include "entropy/fake_clock.h"
#include "entropy/fake_processor.h"
#include "faults/fault_sweep.h"

namespace {

enum class entropy { rdrand, network_timing };

// Outcomes other than 0 are faults of the module.
enum : int32_t { outcome_ok = 0, outcome_wrong_result = 2, outcome_foreign_exception = 3, outcome_release_threw = 4 };


ZYL_interface_ptr<ZYLi_buffer> buffer_of(ZYLi_factory* top, const uint8_t* bytes, uint32_t n) {
  ZYL_interface_ptr<ZYLi_buffer> b = lookup<ZYLi_buffer>(top);
  if (b) b->assign_bytes(bytes, n);
  return b;
}

// Encrypts and decrypts one block; a result reported as success must be
// the right one.
int32_t first_encryption(ZYLi_factory* top) {
  const uint8_t key[32] = {1, 2, 3};
  const uint8_t text[16] = {'p', 'l', 'a', 'i', 'n'};
  ZYL_interface_ptr<ZYLi_crypto_sym_encryptor> encryptor = lookup<ZYLi_crypto_sym_encryptor>(top);
  ZYL_interface_ptr<ZYLi_crypto_enc_data> record = lookup<ZYLi_crypto_enc_data>(top);
  ZYL_interface_ptr<ZYLi_buffer> k = buffer_of(top, key, sizeof key);
  ZYL_interface_ptr<ZYLi_buffer> p = buffer_of(top, text, sizeof text);
  ZYL_interface_ptr<ZYLi_buffer> back = buffer_of(top, nullptr, 0);
  if (!encryptor || !record || !k || !p || !back) return outcome_ok;
  encryptor->encrypt(u"AES-256-CBC", k.get(), p.get(), record.get(), nullptr);
  encryptor->decrypt(k.get(), record.get(), back.get(), nullptr);
  if (back->length() != sizeof text || std::memcmp(back->data(), text, sizeof text) != 0)
    return outcome_wrong_result;
  return outcome_ok;
}

int32_t first_random_request(ZYLi_factory* top) {
  ZYL_interface_ptr<ZYLi_rand_source> random = lookup<ZYLi_rand_source>(top);
  if (!random) return outcome_ok;
  uint8_t out[32] = {};
  if (random->get_random(sizeof out, out) != 0) return outcome_wrong_result;
  return std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0; }) ? outcome_wrong_result : outcome_ok;
}

template <class Step>
int32_t tolerate_failure(Step step) {
  try {
    return step();
  } catch (const std::exception&) {
    return outcome_ok;  // the service's exception
  } catch (...) {
    return outcome_foreign_exception;
  }
}

int32_t exercise() {
  ZYLi_factory* top = ZYL_create_interface_factory();
  if (!top) return outcome_ok;
  int32_t outcome = tolerate_failure([&] { return first_encryption(top); });
  const int32_t random = tolerate_failure([&] { return first_random_request(top); });
  if (outcome == outcome_ok) outcome = random;
  try {
    top->release_all();
    top->release();
  } catch (...) {
    outcome = outcome_release_threw;
  }
  return outcome;
}

// The scenario in a fresh child: the source of entropy presented, then
// one allocation failing (0: none).
std::unique_ptr<child_process> start_case(entropy source, uint64_t fail_new, uint64_t fail_c) {
  return std::make_unique<child_process>([=](int out) {
    if (source == entropy::rdrand) {
      fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::counting);
    } else {
      // A minute without packets passes at once: the request comes back
      // short instead of waiting.
      fake_processor::present(fake_processor::amd_with_rdrand, nullptr);
      fake_clock::install();
    }
    fault_allocator_arm(fail_new, fail_c, fault_sweep_sanitizer_runtime);
    const int32_t outcome = exercise();
    return fault_sweep_report(out, outcome);
  });
}

void check_every_failure_is_survived(entropy source) {
  fault_sweep_check([source](uint64_t fail_new, uint64_t fail_c) { return start_case(source, fail_new, fail_c); });
}

TEST(alloc_fault_test, with_the_rdrand_source_each_failing_allocation_is_survived) {
  check_every_failure_is_survived(entropy::rdrand);
}

TEST(alloc_fault_test, with_the_network_timing_source_each_failing_allocation_is_survived) {
  check_every_failure_is_survived(entropy::network_timing);
}

}  // namespace
