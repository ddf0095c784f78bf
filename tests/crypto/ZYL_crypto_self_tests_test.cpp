// The power-up self tests: the transcribed vectors against OpenSSL, a clean
// run (twice), each test broken on its own through the toolkit's fault seam
// (each in a process of its own: the error state never clears), and the
// pair-wise test on good and bad key pairs.
#include "crypto/ZYL_crypto_self_tests.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "core/registry_fixture.h"
#include "crypto/ZYL_kit_config.h"
#include "toolkit/kit.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes openssl_encrypt(const EVP_CIPHER* cipher, const uint8_t* iv) {
  bytes out(sizeof kat_aes_plaintext + 16);
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(c, cipher, nullptr, kat_aes256_key, iv), 1);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &n, kat_aes_plaintext, sizeof kat_aes_plaintext), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

bytes openssl_digest(const EVP_MD* md) {
  bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(kat_digest_message, sizeof kat_digest_message, out.data(), &n, md, nullptr), 1);
  out.resize(n);
  return out;
}

TEST(self_test_vectors, are_what_openssl_computes) {
  EXPECT_EQ(openssl_encrypt(EVP_aes_256_ecb(), nullptr), bytes(kat_aes256_ecb_ciphertext, kat_aes256_ecb_ciphertext + 64));
  EXPECT_EQ(openssl_encrypt(EVP_aes_256_cbc(), kat_aes_iv), bytes(kat_aes256_cbc_ciphertext, kat_aes256_cbc_ciphertext + 64));
  EXPECT_EQ(openssl_encrypt(EVP_aes_256_cfb128(), kat_aes_iv),
            bytes(kat_aes256_cfb_ciphertext, kat_aes256_cfb_ciphertext + 64));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kat_aes_iv[i], i);
  EXPECT_EQ(bytes(kat_zero_iv, kat_zero_iv + 16), bytes(16, 0));
  EXPECT_EQ(openssl_digest(EVP_sha1()), bytes(kat_sha1_digest, kat_sha1_digest + 20));
  EXPECT_EQ(openssl_digest(EVP_sha256()), bytes(kat_sha256_digest, kat_sha256_digest + 32));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pairwise_test_message)),
            "The quick brown fox jumps over the lazy dog.");
  EXPECT_EQ(pairwise_test_message[44], 0);
}

// The rule of the digest tests: the whole digest, not a prefix of it.
TEST(self_test_vectors, digest_matches_only_at_full_length) {
  EXPECT_TRUE(ZYL_kat_digest_matches(kat_sha1_digest, 20, kat_sha1_digest, 20));
  EXPECT_FALSE(ZYL_kat_digest_matches(kat_sha1_digest, 19, kat_sha1_digest, 20));
  EXPECT_FALSE(ZYL_kat_digest_matches(kat_sha1_digest, 0, kat_sha1_digest, 20));
  EXPECT_FALSE(ZYL_kat_digest_matches(kat_sha256_digest, 32, kat_sha256_digest, 20));
}

// Every toolkit object a run made is gone when it returns.
bool nothing_left_alive() {
  for (const char* kind : {"lib_ctx", "cr_ctx", "pkey_ctx", "object", "skey", "pkey", "bio"})
    if (kit_test_live(kind) != 0) return false;
  return true;
}

class self_tests_test : public registry_fixture {
 protected:
  void SetUp() override {
    registry_fixture::SetUp();
    kit_test_clear();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override {
    kit_test_clear();
    registry_fixture::TearDown();
  }
};

// One broken test per row: the run fails, no later test starts, the error
// state is entered with its cause recorded and nothing is left allocated.
struct broken_test {
  const char* what;
  void (*arm)();
  const char* idle_operation;  // a call of a later test...
  uint32_t idle_calls;         // ...made this many times at most
};

// 0 when the run failed as it should; otherwise the check that did not hold.
int run_broken(const broken_test& row) {
  row.arm();
  ZYL_crypto_self_tests tests;
  if (tests.run()) return 1;
  if (kit_test_calls(row.idle_operation) > row.idle_calls) return 2;
  if (!ZYL_in_error_state()) return 3;
  if (registry_fixture::test_record(u"FailureStateCause") != "0xCC000009 : Kat self tests failed") return 4;
  if (!nothing_left_alive()) return 5;
  return 0;
}

TEST_F(self_tests_test, clean_run_passes_and_repeats_every_test) {
  auto* tests = new ZYL_crypto_self_tests();
  EXPECT_TRUE(tests->run());
  EXPECT_TRUE(tests->run());
  EXPECT_FALSE(ZYL_in_error_state());
  // Two runs: 2 x (ECB, CBC, CFB) x 4 blocks each way, two key pairs, two
  // DRBG tests, two SHA-1 and two SHA-256 digests.
  EXPECT_EQ(kit_test_calls("cipher_encrypt_update"), 24u);
  EXPECT_EQ(kit_test_calls("cipher_decrypt_update"), 24u);
  EXPECT_EQ(kit_test_calls("keygen_generate"), 2u);
  EXPECT_EQ(kit_test_calls("asym_decrypt"), 2u);
  EXPECT_EQ(kit_test_calls("drbg_self_test"), 2u);
  EXPECT_EQ(kit_test_calls("digest_final"), 4u);
  EXPECT_TRUE(nothing_left_alive());
  EXPECT_EQ(test_record(u"FailureStateCause"), "(missing)");
  tests->release();
}

const broken_test broken_tests[] = {
    {"CBC wrong in its second block",
     [] { kit_test_corrupt("cipher_encrypt_update", 1, 1, KIT_ALG_AES_256_CBC); },
     // ECB's four blocks only: CBC's decryption loop does not run.
     "cipher_decrypt_update", 4},
    {"CBC wrong, CFB and later not started",
     [] { kit_test_corrupt("cipher_encrypt_update", 1, 1, KIT_ALG_AES_256_CBC); }, "keygen_generate", 0},
    {"ECB decryption wrong", [] { kit_test_corrupt("cipher_decrypt_update", 1, 2, KIT_ALG_AES_256_ECB); },
     "cipher_encrypt_update", 4},
    {"CFB cipher object refused", [] { kit_test_fail("cr_new", 1, 0, KIT_ALG_AES_256_CFB); }, "keygen_generate", 0},
    {"key pair whose halves do not match", [] { kit_test_corrupt("keygen_generate"); }, "drbg_self_test", 0},
    {"key generation fails", [] { kit_test_fail("keygen_generate"); }, "asym_encrypt", 0},
    {"pair-wise decryption gives another message", [] { kit_test_corrupt("asym_decrypt"); }, "drbg_self_test", 0},
    {"DRBG self test fails", [] { kit_test_fail("drbg_self_test"); }, "digest_init", 0},
    {"DRBG self test answers wrong", [] { kit_test_corrupt("drbg_self_test"); }, "digest_init", 0},
    {"wrong SHA-1", [] { kit_test_corrupt("digest_final", 1, 0, KIT_ALG_SHA1); }, "digest_final", 1},
    {"wrong SHA-256", [] { kit_test_corrupt("digest_final", 1, 0, KIT_ALG_SHA256); }, "digest_final", 2},
    {"first crypto context can't be made", [] { kit_test_fail("cr_ctx_new"); }, "cipher_encrypt_update", 0},
    // ECB, CBC, CFB, RSA and DRBG each made one before.
    {"SHA-1's crypto context can't be made", [] { kit_test_fail("cr_ctx_new", 1, 5); }, "digest_init", 0},
    {"library context can't be made", [] { kit_test_fail("lib_ctx_new"); }, "cr_ctx_new", 0},
};

TEST_F(self_tests_test, each_broken_test_fails_the_run) {
  for (const broken_test& row : broken_tests)
    EXPECT_EXIT(std::exit(run_broken(row)), ::testing::ExitedWithCode(0), "") << row.what;
}

TEST_F(self_tests_test, run_after_a_failure_tests_again_and_the_state_stays) {
  EXPECT_EXIT(
      {
        ZYL_crypto_self_tests tests;
        kit_test_fail("drbg_self_test");
        const bool first = tests.run();
        const bool second = tests.run();
        std::exit(!first && second && ZYL_in_error_state() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The pair-wise test on its own: a good pair passes; a pair whose private
// exponent does not belong to its modulus fails, by a false answer or a
// toolkit failure, and so does a decryption that gives another message.
TEST_F(self_tests_test, pairwise_consistency) {
  ZYL_lib_ctx_handle lib(ZYL_get_general_resource_list());
  ZYL_cr_ctx_handle cr(lib);
  auto generate = [&] {
    return ZYL_key_pair_handle(lib, cr, ZYL_rsa_modulus_bits, ZYL_rsa_public_exponent, ZYL_rsa_prime_count,
                               KIT_ALG_RSA_KEY_GENERATION_FIPS186_3);
  };
  ZYL_key_pair_handle good = generate();
  EXPECT_TRUE(ZYL_test_pairwise_consistency(cr, good));

  kit_test_corrupt("keygen_generate");
  ZYL_key_pair_handle mismatched = generate();
  // A block the private half can't unpad is the test's own answer.
  EXPECT_FALSE(ZYL_test_pairwise_consistency(cr, mismatched));

  kit_test_corrupt("asym_decrypt");
  EXPECT_FALSE(ZYL_test_pairwise_consistency(cr, good));
  kit_test_fail("asym_encrypt_init");
  EXPECT_THROW(ZYL_test_pairwise_consistency(cr, good), ZYL_initialization_exception);
  EXPECT_FALSE(ZYL_in_error_state());  // the test itself enters nothing
}

}  // namespace
