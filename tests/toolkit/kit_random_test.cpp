// Random objects. The module's HMAC-DRBG is checked against a reference
// HMAC_DRBG written here from SP 800-90A (itself checked against the NIST
// CAVS file): instantiated alike and fed the same callback draws, both must
// give the same bytes, so no reseed takes entropy from anywhere but the
// callback.
#include <openssl/hmac.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/cavp.h"
#include "tests/toolkit/kit_test_env.h"

namespace {

// Checks random objects of two kinds: HMAC-DRBG objects that draw entropy through a callback, and
// the context's default object over the toolkit's generator. The reference generator is first
// proved against a published file and then run beside the module: both get the same staged
// instantiation, each recorded callback draw is replayed into the reference as a reseed, and the
// outputs must agree. The replay has to follow the order of the module's calls, because each step
// changes the state the next one starts from. Further tests cover limits, failing draws, the
// self-test and use from several threads.
bytes cat(const bytes& a, const bytes& b) {
  bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// SP 800-90A HMAC_DRBG over SHA-256, no derivation of its own.
struct reference_drbg {
  // The starting values are 32 bytes of 0x00 for k and 32 bytes of 0x01 for v.
  bytes k = bytes(32, 0);
  bytes v = bytes(32, 1);

  static bytes hmac(const bytes& key, const bytes& data) {
    bytes out(32);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
    return out;
  }
  // The bytes 0x00 and 0x01 tell the two rounds apart. Without provided data only the first round
  // runs, as the standard lays down.
  void update(const bytes& provided) {
    k = hmac(k, cat(cat(v, {0x00}), provided));
    v = hmac(k, v);
    if (provided.empty()) return;
    k = hmac(k, cat(cat(v, {0x01}), provided));
    v = hmac(k, v);
  }
  // Both values are reset first, so an instance can be instantiated again whatever its state.
  void instantiate(const bytes& entropy, const bytes& nonce, const bytes& pers) {
    k.assign(32, 0);
    v.assign(32, 1);
    update(cat(cat(entropy, nonce), pers));
  }
  void reseed(const bytes& entropy, const bytes& adin) { update(cat(entropy, adin)); }
  // Output comes in blocks of 32 bytes, so 40 bytes take two blocks and the last 24 bytes are
  // dropped.
  bytes generate(size_t n, const bytes& adin = {}) {
    if (!adin.empty()) update(adin);
    bytes out;
    while (out.size() < n) {
      v = hmac(k, v);
      out.insert(out.end(), v.begin(), v.end());
    }
    out.resize(n);
    // This runs even without additional input: it moves the state on, and leaving it out would
    // make the next call differ from the module's.
    update(adin);
    return out;
  }
};

// An entropy source for the callback: a fixed byte stream, with failure modes.
struct fake_source {
  enum class mode { good, fails, short_count, throws } how = mode::good;
  // The stream runs on from call to call, so draws differ: the first 32 bytes are 1 to 32, the
  // next start at 33.
  uint8_t next = 1;
  int calls = 0;
  std::vector<bytes> draws;  // what each good call delivered
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> wanted;

  static uint32_t callback(void* context, uint8_t* buffer, uint32_t buffer_size, uint32_t want, int32_t* written,
                           int32_t* produced) {
    auto* self = static_cast<fake_source*>(context);
    ++self->calls;
    self->sizes.push_back(buffer_size);
    self->wanted.push_back(want);
    // Returns before the buffer or the two counts are written, so the caller has only the result
    // to go by.
    if (self->how == mode::fails) return 0xcc00000a;
    if (self->how == mode::throws) throw std::runtime_error("source died");
    // Reports success but delivers 31 bytes when 32 are wanted, so only a check of the count can
    // notice it.
    uint32_t n = self->how == mode::short_count ? want - 1 : want;
    for (uint32_t i = 0; i < n; ++i) buffer[i] = self->next++;
    *written = static_cast<int32_t>(n);
    *produced = static_cast<int32_t>(n);
    // Only good draws are recorded, because the tests replay just these into the reference.
    if (self->how == mode::good) self->draws.emplace_back(buffer, buffer + n);
    return 0;
  }
};

class kit_random_test : public kit_test {
 protected:
  kit_env env;
  fake_source source;
  // The record points at source, which as a fixture member outlives the objects a test makes
  // locally.
  kit_entropy_callback record{fake_source::callback, &source};

  // Passing false leaves the callback unset, for tests that bring their own or need none.
  object_ptr drbg(bool with_callback = true) {
    object_ptr r = env.make(KIT_CR_TYPE_RANDOM, KIT_ALG_RANDOM_HMAC_SHA256);
    if (with_callback) {
      EXPECT_EQ(kit_cr_set_info(r.get(), KIT_INFO_ENTROPY_CALLBACK, &record), KIT_OK);
    }
    return r;
  }
  kit_result generate(kit_object* r, bytes& out, uint32_t n) {
    out.assign(n, 0);
    uint32_t produced = 0;
    kit_result result = kit_random_generate(r, n, out.data(), &produced);
    if (result == KIT_OK) {
      EXPECT_EQ(produced, n);
    }
    return result;
  }
  // The pointer is borrowed from the context, so it must not be put into an object_ptr, which is
  // for objects the caller owns.
  kit_object* default_random() {
    kit_object* r = nullptr;
    EXPECT_EQ(kit_cr_ctx_get_info(env.cr.get(), KIT_CTX_INFO_RANDOM, &r), KIT_OK);
    return r;
  }
  // Stages the next instantiation's input and brings the reference there.
  void instantiate_alike(reference_drbg& ref) {
    const bytes entropy(32, 0xE7), nonce(16, 0x4E);
    // This has to happen before the object's first use, since that is when the module
    // instantiates.
    kit_test_stage_instantiation(entropy.data(), 32, nonce.data(), 16);
    ref.instantiate(entropy, nonce, {});
  }
};

TEST_F(kit_random_test, TheReferenceDrbgReproducesTheCavsFile) {
  auto records = cavp_read(ZYL_TEST_VECTORS "/drbg/HMAC_DRBG_SHA256_noreseed.rsp");
  ASSERT_EQ(records.size(), 4u);
  for (const cavp_record& r : records) {
    reference_drbg ref;
    ref.instantiate(r.bytes("EntropyInput"), r.bytes("Nonce"), {});
    // The first 128 bytes are thrown away because the file lists only the output of the second
    // call.
    ref.generate(128);
    EXPECT_EQ(ref.generate(128), r.bytes("ReturnedBits")) << r.line;
  }
}

// Each module call is followed by the matching reference step, so a draw that is missing, extra or
// taken from elsewhere would make the outputs part.
TEST_F(kit_random_test, EveryReseedTakesItsEntropyThroughTheCallback) {
  object_ptr r = drbg();
  reference_drbg ref;
  instantiate_alike(ref);
  bytes out;

  // First use: the instantiation, then the prediction-resistance reseed.
  ASSERT_EQ(generate(r.get(), out, 40), KIT_OK);
  ASSERT_EQ(source.draws.size(), 1u);
  ref.reseed(source.draws[0], {});
  EXPECT_EQ(out, ref.generate(40));

  // Seeding: one draw, the caller's bytes as additional input.
  const bytes seed = text_bytes("caller material");
  ASSERT_EQ(kit_random_seed(r.get(), seed.data(), static_cast<uint32_t>(seed.size())), KIT_OK);
  ASSERT_EQ(source.draws.size(), 2u);
  // Nothing is compared at this point; the next output depends on this state and so checks the
  // seeding as well.
  ref.reseed(source.draws[1], seed);

  ASSERT_EQ(generate(r.get(), out, KIT_RANDOM_MAX_REQUEST), KIT_OK);
  ASSERT_EQ(source.draws.size(), 3u);
  ref.reseed(source.draws[2], {});
  EXPECT_EQ(out, ref.generate(KIT_RANDOM_MAX_REQUEST));

  for (size_t i = 0; i < source.sizes.size(); ++i) {
    EXPECT_EQ(source.sizes[i], 32u);
    EXPECT_EQ(source.wanted[i], 32u);
  }
}

TEST_F(kit_random_test, TheInstantiationTakesNothingFromTheCallback) {
  // Two generators whose callbacks deliver the very same bytes still start
  // from states of their own.
  fake_source twin;
  const kit_entropy_callback twin_record{fake_source::callback, &twin};
  object_ptr a = drbg();
  object_ptr b = drbg(false);
  ASSERT_EQ(kit_cr_set_info(b.get(), KIT_INFO_ENTROPY_CALLBACK, &twin_record), KIT_OK);
  bytes out_a, out_b;
  ASSERT_EQ(generate(a.get(), out_a, 32), KIT_OK);
  ASSERT_EQ(generate(b.get(), out_b, 32), KIT_OK);
  // With equal draws on both sides, the differing outputs can only come from the instantiation.
  // Nothing is staged in this test for that reason.
  EXPECT_EQ(source.draws, twin.draws);
  EXPECT_EQ(source.calls, 1);  // the prediction-resistance reseed alone
  EXPECT_NE(out_a, out_b);
}

TEST_F(kit_random_test, RequestsOutsideTheLimitsAreRefusedBeforeAnyDraw) {
  object_ptr r = drbg();
  // One byte more than the limit, so the oversized request still names a buffer that is large
  // enough.
  bytes out(KIT_RANDOM_MAX_REQUEST + 1);
  uint32_t produced = 0;
  EXPECT_EQ(kit_random_generate(r.get(), 0, out.data(), &produced), KIT_ERR_ZERO_LENGTH);
  EXPECT_EQ(kit_random_generate(r.get(), KIT_RANDOM_MAX_REQUEST + 1, out.data(), &produced), KIT_ERR_BAD_LENGTH);
  EXPECT_EQ(kit_random_generate(r.get(), 16, nullptr, &produced), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_random_generate(r.get(), 16, out.data(), nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_random_seed(r.get(), nullptr, 0), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(source.calls, 0);
  // The same limits on every attempt.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(kit_random_generate(r.get(), 0, out.data(), &produced), KIT_ERR_ZERO_LENGTH);
  EXPECT_EQ(source.calls, 0);
}

// After the six failed calls the reference is reseeded only with the next good draw. Equal output
// then shows that none of the failures changed the module's state.
TEST_F(kit_random_test, AFailedDrawFailsTheCallAndLeavesTheDrbgAsItWas) {
  object_ptr r = drbg();
  reference_drbg ref;
  instantiate_alike(ref);
  bytes out;
  ASSERT_EQ(generate(r.get(), out, 32), KIT_OK);
  ref.reseed(source.draws[0], {});
  EXPECT_EQ(out, ref.generate(32));

  const bytes seed = text_bytes("not used");
  // The throwing mode also requires that the exception does not escape the toolkit call but comes
  // back as KIT_ERR_FAILED.
  for (auto how : {fake_source::mode::fails, fake_source::mode::short_count, fake_source::mode::throws}) {
    source.how = how;
    EXPECT_EQ(generate(r.get(), out, 32), KIT_ERR_FAILED);
    EXPECT_EQ(kit_random_seed(r.get(), seed.data(), static_cast<uint32_t>(seed.size())), KIT_ERR_FAILED);
  }
  source.how = fake_source::mode::good;
  ASSERT_EQ(generate(r.get(), out, 32), KIT_OK);
  // Two draws are the first and the latest good one; the failed attempts recorded none.
  ASSERT_EQ(source.draws.size(), 2u);
  ref.reseed(source.draws[1], {});
  EXPECT_EQ(out, ref.generate(32));
}

TEST_F(kit_random_test, NothingWorksBeforeTheCallbackIsSet) {
  object_ptr r = drbg(false);
  bytes out;
  EXPECT_EQ(generate(r.get(), out, 32), KIT_ERR_FAILED);
  const uint8_t b = 1;
  EXPECT_EQ(kit_random_seed(r.get(), &b, 1), KIT_ERR_FAILED);
  const kit_entropy_callback no_function{nullptr, &source};
  EXPECT_EQ(kit_cr_set_info(r.get(), KIT_INFO_ENTROPY_CALLBACK, &no_function), KIT_ERR_NULL_ARGUMENT);
  // The failed calls before this must not have spoiled the object, which works as soon as a
  // callback is set.
  ASSERT_EQ(kit_cr_set_info(r.get(), KIT_INFO_ENTROPY_CALLBACK, &record), KIT_OK);
  EXPECT_EQ(generate(r.get(), out, 32), KIT_OK);
  // The context's default random object draws from the toolkit generator, not a callback.
  EXPECT_EQ(kit_cr_set_info(default_random(), KIT_INFO_ENTROPY_CALLBACK, &record), KIT_ERR_NOT_SUPPORTED);
}

TEST_F(kit_random_test, TheSelfTestRunsTheKnownAnswerTest) {
  object_ptr r = drbg(false);
  const int32_t run = 1;
  const int32_t other = 0;
  EXPECT_EQ(kit_cr_set_info(r.get(), KIT_INFO_DRBG_SELF_TEST, &run), KIT_OK);
  EXPECT_EQ(kit_cr_set_info(default_random(), KIT_INFO_DRBG_SELF_TEST, &run), KIT_OK);
  EXPECT_EQ(kit_cr_set_info(r.get(), KIT_INFO_DRBG_SELF_TEST, &other), KIT_ERR_BAD_PARAMETER);
  // Each of the two hooks makes a single run fail, with a code of its own: a wrong answer gives
  // KIT_ERR_SELF_TEST, a forced fault KIT_ERR_TEST_FAULT. The run after them passes again.
  kit_test_corrupt("drbg_self_test");
  EXPECT_EQ(kit_cr_set_info(r.get(), KIT_INFO_DRBG_SELF_TEST, &run), KIT_ERR_SELF_TEST);
  kit_test_fail("drbg_self_test");
  EXPECT_EQ(kit_cr_set_info(r.get(), KIT_INFO_DRBG_SELF_TEST, &run), KIT_ERR_TEST_FAULT);
  EXPECT_EQ(kit_cr_set_info(r.get(), KIT_INFO_DRBG_SELF_TEST, &run), KIT_OK);
  EXPECT_EQ(source.calls, 0);  // the test has inputs of its own
}

TEST_F(kit_random_test, TheToolkitGeneratorIsSeededAndMixesInWhatItIsGiven) {
  kit_object* r = default_random();
  bytes a, b;
  ASSERT_EQ(generate(r, a, 32), KIT_OK);
  ASSERT_EQ(generate(r, b, 32), KIT_OK);
  EXPECT_NE(a, b);
  // The output vector is empty here and may give a null pointer, so the length has to be judged
  // before the pointer.
  EXPECT_EQ(generate(r, a, 0), KIT_ERR_ZERO_LENGTH);
  EXPECT_EQ(generate(r, a, KIT_RANDOM_MAX_REQUEST + 1), KIT_ERR_BAD_LENGTH);

  const bytes fixed = text_bytes("a fixed seed for the test");
  const bytes extra(256, 0x5c);
  // Setting the same seed before each request makes the outputs equal. That gives a baseline: when
  // the caller's extra bytes follow the same seed, a changed output can only be due to them.
  kit_test_seed_generator(fixed.data(), static_cast<uint32_t>(fixed.size()));
  ASSERT_EQ(generate(r, a, 48), KIT_OK);
  kit_test_seed_generator(fixed.data(), static_cast<uint32_t>(fixed.size()));
  ASSERT_EQ(generate(r, b, 48), KIT_OK);
  EXPECT_EQ(a, b);
  kit_test_seed_generator(fixed.data(), static_cast<uint32_t>(fixed.size()));
  ASSERT_EQ(kit_random_seed(r, extra.data(), static_cast<uint32_t>(extra.size())), KIT_OK);
  ASSERT_EQ(generate(r, b, 48), KIT_OK);
  EXPECT_NE(a, b);
  kit_test_seed_generator(nullptr, 0);
  ASSERT_EQ(generate(r, b, 48), KIT_OK);
  EXPECT_NE(a, b);
}

uint32_t counting_callback(void* context, uint8_t* buffer, uint32_t, uint32_t want, int32_t* written,
                           int32_t* produced) {
  // The atomic counter gives each call its own number without a lock. Call 0 starts its bytes at 0
  // and call 1 at 31; as 31 is odd, the first byte does not repeat within 256 calls, and the test
  // makes 200.
  const uint32_t n = static_cast<std::atomic<uint32_t>*>(context)->fetch_add(1);
  for (uint32_t i = 0; i < want; ++i) buffer[i] = static_cast<uint8_t>(n * 31 + i);
  *written = *produced = static_cast<int32_t>(want);
  return 0;
}

TEST_F(kit_random_test, OneRandomObjectServesSeveralThreads) {
  std::atomic<uint32_t> draws{0};
  const kit_entropy_callback counting{counting_callback, &draws};
  object_ptr r = drbg(false);
  ASSERT_EQ(kit_cr_set_info(r.get(), KIT_INFO_ENTROPY_CALLBACK, &counting), KIT_OK);
  kit_object* generator = default_random();
  constexpr int threads = 4, rounds = 50;
  // All 400 slots exist before the threads start, so the vector never moves under them. Each
  // thread writes slots of its own: t 1, i 2 and which 1 give (50 + 2) * 2 + 1 = 105.
  std::vector<bytes> outputs(threads * rounds * 2);
  std::vector<std::thread> pool;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    pool.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        for (int which = 0; which < 2; ++which) {
          bytes& out = outputs[(t * rounds + i) * 2 + which];
          out.assign(32, 0);
          uint32_t n = 0;
          if (kit_random_generate(which ? generator : r.get(), 32, out.data(), &n) != KIT_OK) ++failures;
        }
      }
    });
  }
  // All threads must be done before the outputs are read and before the locals they refer to are
  // destroyed.
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  // That is 4 * 50 = 200; the default generator's requests do not reach this callback.
  EXPECT_EQ(draws.load(), 1u * threads * rounds);  // one reseed per request
  // A set drops duplicates, so equal sizes mean that no two of the 400 outputs are the same.
  EXPECT_EQ(std::set<bytes>(outputs.begin(), outputs.end()).size(), outputs.size());
}

}  // namespace
