// The fault seam of the test build: the way later tests break the self
// tests, the random attempts and the pair-wise test on purpose.
#include <cstring>

#include "tests/toolkit/kit_test_env.h"

namespace {

// Each test arms a fault, drives real toolkit calls through env, and checks the results and call
// counts. env is built before SetUp clears the seam, so its own calls never show in the counts,
// and it is destroyed after TearDown has disarmed everything.
class kit_seams_test : public kit_test {
 protected:
  kit_env env;

  // Makes a fresh object per call and stops at the first failure, so a failed init leaves final
  // uncalled and uncounted. out needs 32 bytes for SHA-256.
  kit_result sha(int32_t algorithm, uint8_t* out) {
    object_ptr d = env.make(KIT_CR_TYPE_DIGEST, algorithm);
    const uint8_t abc[] = {'a', 'b', 'c'};
    uint32_t n = 0;
    kit_result r = kit_digest_init(d.get());
    if (r == KIT_OK) r = kit_digest_update(d.get(), abc, 3);
    if (r == KIT_OK) r = kit_digest_final(d.get(), out, &n);
    return r;
  }
};

TEST_F(kit_seams_test, AFailingFaultSkipsThenFailsCountCallsThenDisarms) {
  uint8_t out[32];
  // Count 2, skip 1: call 1 passes, calls 2 and 3 fail, call 4 passes.
  kit_test_fail("digest_final", 2, 1);
  EXPECT_EQ(sha(KIT_ALG_SHA1, out), KIT_OK);
  EXPECT_EQ(sha(KIT_ALG_SHA1, out), KIT_ERR_TEST_FAULT);
  EXPECT_EQ(sha(KIT_ALG_SHA1, out), KIT_ERR_TEST_FAULT);
  EXPECT_EQ(sha(KIT_ALG_SHA1, out), KIT_OK);
  EXPECT_EQ(kit_test_calls("digest_final"), 4u);
  EXPECT_EQ(kit_test_calls("digest_init"), 4u);
}

TEST_F(kit_seams_test, AFaultCanBeLimitedToOneAlgorithm) {
  uint8_t a[32], b[32];
  ASSERT_EQ(sha(KIT_ALG_SHA256, a), KIT_OK);
  kit_test_corrupt("digest_final", 1, 0, KIT_ALG_SHA256);
  EXPECT_EQ(sha(KIT_ALG_SHA1, b), KIT_OK);  // not affected, and does not use up the fault
  ASSERT_EQ(sha(KIT_ALG_SHA256, b), KIT_OK);
  // Only the first byte is inverted, 0xba to 0x45 here; the call itself still reports success.
  EXPECT_EQ(b[0], static_cast<uint8_t>(a[0] ^ 0xff));
  EXPECT_EQ(0, memcmp(a + 1, b + 1, 31));
  ASSERT_EQ(sha(KIT_ALG_SHA256, b), KIT_OK);
  EXPECT_EQ(0, memcmp(a, b, 32));
}

TEST_F(kit_seams_test, ClearDisarmsEverything) {
  uint8_t out[32];
  // A count of 100 would outlast this test, so only the clear can let the next digest through.
  kit_test_fail("digest_init", 100);
  kit_test_clear();
  EXPECT_EQ(sha(KIT_ALG_SHA1, out), KIT_OK);
  EXPECT_EQ(kit_test_calls("digest_init"), 1u);
  EXPECT_EQ(kit_test_calls("never called"), 0u);
  EXPECT_EQ(kit_test_live("no such kind"), -1);
}

TEST_F(kit_seams_test, RandomAttemptsCanBeMadeToFailAndThenSucceed) {
  // Stays a raw pointer because the context owns its default random object.
  kit_object* r = nullptr;
  ASSERT_EQ(kit_cr_ctx_get_info(env.cr.get(), KIT_CTX_INFO_RANDOM, &r), KIT_OK);
  uint8_t out[16];
  uint32_t n = 0;
  // The tenth call succeeds and ends the loop below.
  kit_test_fail("random_generate", 9);
  int failures = 0;
  while (kit_random_generate(r, sizeof out, out, &n) != KIT_OK) ++failures;
  EXPECT_EQ(failures, 9);
}

TEST_F(kit_seams_test, ACorruptedKeyGenerationGivesAPairThatDoesNotMatch) {
  object_ptr g = env.make(KIT_CR_TYPE_KEYGEN, KIT_ALG_RSA_KEY_GENERATION_VENDOR);
  const uint32_t bits = 1024, e = 65537, primes = 2;
  ASSERT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_MODULUS_BITS, &bits), KIT_OK);
  ASSERT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_PUBLIC_EXPONENT, &e), KIT_OK);
  ASSERT_EQ(kit_cr_set_info(g.get(), KIT_INFO_KEYGEN_PRIME_COUNT, &primes), KIT_OK);
  ASSERT_EQ(kit_keygen_init(g.get()), KIT_OK);
  kit_pkey* raw = nullptr;
  ASSERT_EQ(kit_pkey_new(env.keys.get(), KIT_PKEY_TYPE_RSA, &raw), KIT_OK);
  pkey_ptr key(raw);
  // Generation still returns KIT_OK, so the damage shows only when the pair is used.
  kit_test_corrupt("keygen_generate");
  ASSERT_EQ(kit_keygen_generate(g.get(), key.get()), KIT_OK);

  object_ptr enc = env.make(KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, KIT_ASYM_PUBLIC_ENCRYPT);
  object_ptr dec = env.make(KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_DECRYPT);
  ASSERT_EQ(kit_asym_encrypt_init(enc.get(), key.get()), KIT_OK);
  ASSERT_EQ(kit_asym_decrypt_init(dec.get(), key.get()), KIT_OK);
  const bytes message = text_bytes("The quick brown fox jumps over the lazy dog.");
  // 1024 bits make 128-byte blocks.
  uint8_t ct[128], back[128];
  uint32_t n = sizeof ct;
  ASSERT_EQ(kit_asym_encrypt(enc.get(), message.data(), static_cast<uint32_t>(message.size()), ct, &n), KIT_OK);
  uint32_t m = sizeof back;
  const kit_result r = kit_asym_decrypt(dec.get(), ct, n, back, &m);
  // Wrong padding normally fails, but garbage may pass by chance, so a different message counts
  // too.
  EXPECT_TRUE(r != KIT_OK || bytes(back, back + m) != message);
}

}  // namespace
