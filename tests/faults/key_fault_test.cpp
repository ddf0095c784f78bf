// One allocation fails in a new key pair's generation, in both exports of
// either key or in the PKCS#8 converter: each operation ends with the form
// asked for or with the operation's exception, which leaves its output as
// it was; the module stays operational, and a generation that failed
// leaves the earlier pair as it was.
//
// The test process holds the module, its generator and a first pair; each
// case is a child forked from it (the sweep: faults/fault_sweep.h). The
// processor offers RDRAND that counts, and the toolkit generator runs from
// a fixed seed, so every child draws the same numbers and makes the same
// allocations until the one that fails (and every run of the test the same
// ones).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_crypto_asym_key_gen.h"
#include "ZYLi_crypto_pkcs8_to_binary_converter.h"
#include "core/module/ZYL_fips_state.h"
#include "core/object/ZYL_interface_ptr.h"
#include "entropy/fake_processor.h"
#include "faults/fault_sweep.h"
#include "support/openssl_der.h"
#include "toolkit/kit.h"

namespace {

using namespace openssl_der;

enum : int32_t {
  outcome_ok = 0,
  outcome_error_state = 2,
  outcome_foreign_exception = 3,
  outcome_wrong_form = 4,
  outcome_output_changed = 5,
  outcome_pair_changed = 6,
};

bytes contents(ZYLi_buffer* b) { return bytes(b->data(), b->data() + b->length()); }

// The RSAPrivateKey inside a PrivateKeyInfo of rsaEncryption; empty when
// `der` is not exactly that.
bytes pkcs8_inner(const bytes& der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  bytes inner;
  const unsigned char* key = nullptr;
  int length = 0;
  const ASN1_OBJECT* algorithm = nullptr;
  if (info && p == der.data() + der.size() && PKCS8_pkey_get0(&algorithm, &key, &length, nullptr, info) == 1 &&
      OBJ_obj2nid(algorithm) == NID_rsaEncryption)
    inner.assign(key, key + length);
  PKCS8_PRIV_KEY_INFO_free(info);
  return inner;
}

// What the test process holds before any case: the module, a generator
// with its first pair, that pair's forms, a converter with its input, and
// one output buffer for each operation.
struct holder {
  ZYLi_factory* top = nullptr;
  ZYL_interface_ptr<ZYLi_crypto_asym_key_gen2> gen;
  ZYL_interface_ptr<ZYLi_crypto_pkcs8_to_binary_converter> converter;
  ZYL_interface_ptr<ZYLi_buffer> pkcs8_in;
  ZYL_interface_ptr<ZYLi_buffer> out[5];
  bytes first_public, first_private;
};

// The operations of a case, in order, after the generation: each writes
// into its own output.
enum operation { public_pkcs1, public_key_info, private_pkcs1, private_key_info, convert, operations };
const char* const operation_names[operations] = {"export_public_key(0)", "export_public_key(2)",
                                                 "export_private_key(0)", "export_private_key(2)", "convert"};
const bytes kept = {'k', 'e', 'p', 't'};

// How an operation ended. A failed operator new may also pass as the C++
// runtime's own std::bad_alloc.
enum class ended { done, module_exception, foreign_exception };

template <class Step>
ended attempt(Step step, std::string* message = nullptr) {
  try {
    step();
    return ended::done;
  } catch (const ZYL_exception& e) {
    if (message) *message = e.what();
    return ended::module_exception;
  } catch (const std::bad_alloc&) {
    return ended::module_exception;
  } catch (...) {
    return ended::foreign_exception;
  }
}

// The case's checks, after the allocator is disarmed.
int32_t judge(holder& h, ended generated, const std::string& generate_message, const ended (&ends)[operations],
              std::string& detail) {
  if (ZYL_in_error_state()) {
    detail = generated == ended::done ? "after the generation" : "generate: " + generate_message;
    return outcome_error_state;
  }
  if (generated == ended::foreign_exception) {
    detail = "generate";
    return outcome_foreign_exception;
  }
  const bytes pub = contents(h.gen->public_key()), priv = contents(h.gen->private_key());
  if (generated != ended::done) {
    if (pub != h.first_public || priv != h.first_private) {
      detail = "a failed generation changed the pair";
      return outcome_pair_changed;
    }
  } else {
    pkey_ptr p = parse_rsa_public(pub), k = parse_rsa_private(priv);
    if (!p || !k || EVP_PKEY_eq(p.get(), k.get()) != 1 || EVP_PKEY_get_bits(k.get()) != 2048 ||
        priv == h.first_private) {
      detail = "the new pair";
      return outcome_wrong_form;
    }
  }
  for (int op = 0; op < operations; ++op) {
    detail = operation_names[op];
    const bytes got = contents(h.out[op].get());
    if (ends[op] == ended::foreign_exception) return outcome_foreign_exception;
    if (ends[op] == ended::module_exception) {
      if (got != kept) return outcome_output_changed;
      continue;
    }
    bool right = false;
    switch (op) {
      case public_pkcs1: right = got == pub; break;
      case public_key_info: {
        pkey_ptr k = parse_spki(got);
        right = k && der_of(i2d_PublicKey, k.get()) == pub;
        break;
      }
      case private_pkcs1: right = got == priv; break;
      case private_key_info: right = pkcs8_inner(got) == priv; break;
      case convert: right = got == h.first_private; break;
    }
    if (!right) return outcome_wrong_form;
  }
  detail.clear();
  return outcome_ok;
}

std::unique_ptr<child_process> start_case(holder& h, uint64_t fail_new, uint64_t fail_c) {
  return std::make_unique<child_process>([&h, fail_new, fail_c](int out) {
    for (auto& b : h.out) b->assign_bytes(kept.data(), static_cast<uint32_t>(kept.size()));
    fault_allocator_arm(fail_new, fail_c, fault_sweep_sanitizer_runtime);
    std::string generate_message;
    const ended generated = attempt([&] { h.gen->generate(); }, &generate_message);
    ended ends[operations];
    ends[public_pkcs1] = attempt([&] { h.gen->export_public_key(ZYL_KEY_FORMAT_PKCS1, h.out[public_pkcs1].get()); });
    ends[public_key_info] =
        attempt([&] { h.gen->export_public_key(ZYL_KEY_FORMAT_KEY_INFO, h.out[public_key_info].get()); });
    ends[private_pkcs1] =
        attempt([&] { h.gen->export_private_key(ZYL_KEY_FORMAT_PKCS1, h.out[private_pkcs1].get()); });
    ends[private_key_info] =
        attempt([&] { h.gen->export_private_key(ZYL_KEY_FORMAT_KEY_INFO, h.out[private_key_info].get()); });
    ends[convert] = attempt([&] { h.converter->convert(h.pkcs8_in.get(), h.out[convert].get()); });
    fault_allocator_disarm();
    std::string detail;
    const int32_t outcome = judge(h, generated, generate_message, ends, detail);
    return fault_sweep_report(out, outcome, detail.c_str());
  });
}

TEST(key_fault_test, each_failing_allocation_in_generation_exports_and_conversion_is_survived) {
  fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::counting);
  const uint8_t seed[] = "one pair, then every allocation";
  kit_test_seed_generator(seed, sizeof seed - 1);
  holder h;
  h.top = ZYL_create_interface_factory();
  ASSERT_NE(h.top, nullptr);
  // The random source, made with the generator, starts from fixed bytes
  // too: a seed of the sample repeats the same cases.
  const uint8_t entropy[32] = {3}, nonce[16] = {2};
  kit_test_stage_instantiation(entropy, sizeof entropy, nonce, sizeof nonce);
  h.gen = lookup<ZYLi_crypto_asym_key_gen2>(h.top);
  h.converter = lookup<ZYLi_crypto_pkcs8_to_binary_converter>(h.top);
  h.pkcs8_in = lookup<ZYLi_buffer>(h.top);
  for (auto& b : h.out) b = lookup<ZYLi_buffer>(h.top);
  ASSERT_TRUE(h.gen && h.converter && h.pkcs8_in);
  for (auto& b : h.out) ASSERT_TRUE(b);
  h.gen->generate();
  h.first_public = contents(h.gen->public_key());
  h.first_private = contents(h.gen->private_key());
  h.gen->export_private_key(ZYL_KEY_FORMAT_KEY_INFO, h.pkcs8_in.get());
  ASSERT_EQ(pkcs8_inner(contents(h.pkcs8_in.get())), h.first_private);

  fault_sweep_check([&h](uint64_t fail_new, uint64_t fail_c) { return start_case(h, fail_new, fail_c); },
                    /*same_count_twice=*/true);

  for (auto& b : h.out) b.reset();
  h.pkcs8_in.reset();
  h.converter.reset();
  h.gen.reset();
  h.top->release_all();
  h.top->release();
}

}  // namespace
