// The power-up tests of the crypto services: known-answer tests of AES-256
// (ECB, CBC, CFB), an RSA-2048 generation with its pair-wise test, the
// HMAC_DRBG's own test and SHA-1 / SHA-256. A failure enters the error state.
#pragma once
#include <cstdint>

#include "ZYLi_crypto_self_tests.h"
#include "core/object/ZYL_instance_impl.h"
#include "crypto/ZYL_kit_handles.h"

class ZYL_crypto_self_tests : public ZYLi_crypto_self_tests {
 public:
  ZYL_crypto_self_tests() = default;
  ZYL_INSTANCE_FORWARDERS
  // Every test, on every call, in order; the first that fails (or throws)
  // ends the run. Never throws.
  bool run() override;
  virtual int32_t ref_count() { return counter_.ref_count(); }
  virtual ~ZYL_crypto_self_tests() = default;

  ZYL_crypto_self_tests(const ZYL_crypto_self_tests&) = delete;
  ZYL_crypto_self_tests& operator=(const ZYL_crypto_self_tests&) = delete;

 private:
  ZYL_instance_impl counter_;
};

// The one kind of key pair the module makes and tests.
inline constexpr uint32_t ZYL_rsa_modulus_bits = 2048;
inline constexpr uint32_t ZYL_rsa_public_exponent = 65537;
inline constexpr uint32_t ZYL_rsa_prime_count = 2;

// Encrypts pairwise_test_message under the pair's public key (PKCS#1 v1.5)
// and decrypts it with the private key: true when the ciphertext differs
// from the message and the message comes back. Toolkit failures are thrown
// as the handles throw them. Keys of up to 2048 bits.
bool ZYL_test_pairwise_consistency(const ZYL_cr_ctx_handle& cr, const ZYL_key_pair_handle& key_pair);

// True when a digest is exactly the expected one: the same length and bytes.
bool ZYL_kat_digest_matches(const uint8_t* digest, uint32_t length, const uint8_t* expected,
                            uint32_t expected_length) noexcept;

// The published vectors: NIST SP 800-38A (AES-256, F.1.5, F.2.5, F.3.17)
// and FIPS 180 ("abc").
extern const uint8_t kat_aes256_key[32];
extern const uint8_t kat_aes_iv[16];
extern const uint8_t kat_zero_iv[16];
extern const uint8_t kat_aes_plaintext[64];
extern const uint8_t kat_aes256_ecb_ciphertext[64];
extern const uint8_t kat_aes256_cbc_ciphertext[64];
extern const uint8_t kat_aes256_cfb_ciphertext[64];
extern const uint8_t kat_digest_message[3];
extern const uint8_t kat_sha1_digest[20];
extern const uint8_t kat_sha256_digest[32];
// "The quick brown fox jumps over the lazy dog." with its terminating zero.
extern const uint8_t pairwise_test_message[45];
