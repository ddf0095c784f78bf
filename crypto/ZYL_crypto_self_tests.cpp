/*
 * Checks the toolkit's algorithms before they are relied on and puts the module in its error state
 * when a check fails. The run goes through AES-256 in three modes, an RSA key pair, the
 * HMAC-SHA256 random generator and two digests, and stops at the first failure. AES and the
 * digests are compared with the fixed tables below, RSA with its own round trip, and the generator
 * by the toolkit's self test. Each group opens its own library context from the same resource
 * list, so no toolkit object passes from one group to the next.
 */
#include "crypto/ZYL_crypto_self_tests.h"

#include <cstring>

#include "ZYL_error_codes.h"
#include "core/module/ZYL_fips_state.h"
#include "crypto/ZYL_kit_config.h"

// NIST SP 800-38A, appendix F: the AES-256 key, the IV, the four plaintext
// blocks and the ECB (F.1.5), CBC (F.2.5) and CFB128 (F.3.17) ciphertexts.
const uint8_t kat_aes256_key[32] = {
    0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
    0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4,
};

const uint8_t kat_aes_iv[16] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
};

const uint8_t kat_zero_iv[16] = {};

const uint8_t kat_aes_plaintext[64] = {
    0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
    0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51,
    0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef,
    0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10,
};

const uint8_t kat_aes256_ecb_ciphertext[64] = {
    0xf3, 0xee, 0xd1, 0xbd, 0xb5, 0xd2, 0xa0, 0x3c, 0x06, 0x4b, 0x5a, 0x7e, 0x3d, 0xb1, 0x81, 0xf8,
    0x59, 0x1c, 0xcb, 0x10, 0xd4, 0x10, 0xed, 0x26, 0xdc, 0x5b, 0xa7, 0x4a, 0x31, 0x36, 0x28, 0x70,
    0xb6, 0xed, 0x21, 0xb9, 0x9c, 0xa6, 0xf4, 0xf9, 0xf1, 0x53, 0xe7, 0xb1, 0xbe, 0xaf, 0xed, 0x1d,
    0x23, 0x30, 0x4b, 0x7a, 0x39, 0xf9, 0xf3, 0xff, 0x06, 0x7d, 0x8d, 0x8f, 0x9e, 0x24, 0xec, 0xc7,
};

const uint8_t kat_aes256_cbc_ciphertext[64] = {
    0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba, 0x77, 0x9e, 0xab, 0xfb, 0x5f, 0x7b, 0xfb, 0xd6,
    0x9c, 0xfc, 0x4e, 0x96, 0x7e, 0xdb, 0x80, 0x8d, 0x67, 0x9f, 0x77, 0x7b, 0xc6, 0x70, 0x2c, 0x7d,
    0x39, 0xf2, 0x33, 0x69, 0xa9, 0xd9, 0xba, 0xcf, 0xa5, 0x30, 0xe2, 0x63, 0x04, 0x23, 0x14, 0x61,
    0xb2, 0xeb, 0x05, 0xe2, 0xc3, 0x9b, 0xe9, 0xfc, 0xda, 0x6c, 0x19, 0x07, 0x8c, 0x6a, 0x9d, 0x1b,
};

const uint8_t kat_aes256_cfb_ciphertext[64] = {
    0xdc, 0x7e, 0x84, 0xbf, 0xda, 0x79, 0x16, 0x4b, 0x7e, 0xcd, 0x84, 0x86, 0x98, 0x5d, 0x38, 0x60,
    0x39, 0xff, 0xed, 0x14, 0x3b, 0x28, 0xb1, 0xc8, 0x32, 0x11, 0x3c, 0x63, 0x31, 0xe5, 0x40, 0x7b,
    0xdf, 0x10, 0x13, 0x24, 0x15, 0xe5, 0x4b, 0x92, 0xa1, 0x3e, 0xd0, 0xa8, 0x26, 0x7a, 0xe2, 0xf9,
    0x75, 0xa3, 0x85, 0x74, 0x1a, 0xb9, 0xce, 0xf8, 0x20, 0x31, 0x62, 0x3d, 0x55, 0xb1, 0xe4, 0x71,
};

// FIPS 180: the one-block example "abc".
const uint8_t kat_digest_message[3] = {'a', 'b', 'c'};

const uint8_t kat_sha1_digest[20] = {
    0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c,
    0x9c, 0xd0, 0xd8, 0x9d,
};

const uint8_t kat_sha256_digest[32] = {
    0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad,
};

// The sentence has 44 characters; the 45th byte is the terminating zero, which is encrypted and
// compared as well.
const uint8_t pairwise_test_message[45] = "The quick brown fox jumps over the lazy dog.";

namespace {

constexpr uint32_t aes_block_size = 16;
// 64 / 16 = 4 blocks. The ciphertext tables must be as long as the plaintext, because the same
// count walks them.
constexpr uint32_t aes_block_count = sizeof kat_aes_plaintext / aes_block_size;

// Encrypts `count` blocks of `plaintext` one update at a time, so that the
// chaining carries from block to block, and stops at the first block that
// differs from `expected`; only when all matched, decrypts `expected` back
// the same way. The IV passed is `block_size` bytes long.
bool ZYL_test_block_cipher(ZYL_sym_cipher_handle& cipher, const ZYL_secret_key_handle& key, const uint8_t* iv,
                           const uint8_t* plaintext, const uint8_t* expected, uint32_t block_size,
                           uint32_t count) {
  uint8_t work[16];
  // A larger block would overrun the work area, and a zero one would compare nothing and pass.
  if (block_size == 0 || block_size > sizeof work) return false;
  bool passed = true;
  cipher.encrypt_init(key, iv, block_size);
  for (uint32_t i = 0; passed && i < count; ++i) {
    // Set again for each block, because the update writes its output size here and the check below
    // wants a whole block.
    uint32_t length = block_size;
    cipher.encrypt_update(plaintext + i * block_size, work, &length);
    // For i = 2 this compares bytes 32 to 47 of the expected text. The length is checked first, so
    // a short output fails without stale bytes in the work area being compared.
    passed = length == block_size && std::memcmp(work, expected + i * block_size, block_size) == 0;
  }
  // Starts the chain again from the IV, as decryption goes back to block 0. After a failed
  // encryption this call is still made, but the loop below does nothing.
  cipher.decrypt_init(key, iv, block_size);
  for (uint32_t j = 0; passed && j < count; ++j) {
    uint32_t length = block_size;
    cipher.decrypt_update(expected + j * block_size, work, &length);
    passed = length == block_size && std::memcmp(work, plaintext + j * block_size, block_size) == 0;
  }
  return passed;
}

bool test_aes256_mode(const ZYL_lib_ctx_handle& lib, const ZYL_secret_key_handle& key, int32_t algorithm,
                      const uint8_t* iv, const uint8_t* expected) {
  ZYL_cr_ctx_handle cr(lib);
  ZYL_sym_cipher_handle cipher(cr, algorithm, 0);
  // The tables hold whole blocks and no padding block, and the test expects exactly 16 bytes from
  // each 16-byte update without making a final call.
  cipher.disable_padding();
  return ZYL_test_block_cipher(cipher, key, iv, kat_aes_plaintext, expected, aes_block_size, aes_block_count);
}

// ECB takes no IV; it is given the zero IV all the same.
bool ZYL_test_aes256_ecb(const ZYL_lib_ctx_handle& lib, const ZYL_secret_key_handle& key) {
  return test_aes256_mode(lib, key, KIT_ALG_AES_256_ECB, kat_zero_iv, kat_aes256_ecb_ciphertext);
}
bool ZYL_test_aes256_cbc(const ZYL_lib_ctx_handle& lib, const ZYL_secret_key_handle& key) {
  // Block 0 depends on the IV and each later block on the ciphertext before it, so a cipher that
  // used the IV every time would pass block 0 and fail at block 1.
  return test_aes256_mode(lib, key, KIT_ALG_AES_256_CBC, kat_aes_iv, kat_aes256_cbc_ciphertext);
}
bool ZYL_test_aes256_cfb(const ZYL_lib_ctx_handle& lib, const ZYL_secret_key_handle& key) {
  return test_aes256_mode(lib, key, KIT_ALG_AES_256_CFB, kat_aes_iv, kat_aes256_cfb_ciphertext);
}

bool ZYL_run_aes_kats(const kit_resource_entry* list) {
  ZYL_lib_ctx_handle lib(list);
  // One imported key serves all three modes. It is declared after the library context, so it is
  // destroyed first.
  ZYL_secret_key_handle key(lib, KIT_SKEY_TYPE_BYTES, kat_aes256_key, sizeof kat_aes256_key);
  return ZYL_test_aes256_ecb(lib, key) && ZYL_test_aes256_cbc(lib, key) && ZYL_test_aes256_cfb(lib, key);
}

bool ZYL_run_rsa_kat(const kit_resource_entry* list) {
  ZYL_lib_ctx_handle lib(list);
  ZYL_cr_ctx_handle cr(lib);
  // The pair is generated anew on each run, so there is no fixed ciphertext to compare with; the
  // verdict comes from encrypting and decrypting a message with it.
  ZYL_key_pair_handle key_pair(lib, cr, ZYL_rsa_modulus_bits, ZYL_rsa_public_exponent, ZYL_rsa_prime_count,
                               KIT_ALG_RSA_KEY_GENERATION_FIPS186_3);
  return ZYL_test_pairwise_consistency(cr, key_pair);
}

bool ZYL_test_hmac_drbg(const ZYL_lib_ctx_handle& lib) {
  ZYL_cr_ctx_handle cr(lib);
  ZYL_random_handle random(cr, KIT_ALG_RANDOM_HMAC_SHA256, 0);
  // The toolkit judges its own generator here; no expected bytes are kept in this code.
  return random.self_test();
}

bool ZYL_run_drbg_kat(const kit_resource_entry* list) {
  ZYL_lib_ctx_handle lib(list);
  return ZYL_test_hmac_drbg(lib);
}

bool test_digest(const ZYL_lib_ctx_handle& lib, int32_t algorithm, const uint8_t* expected,
                 uint32_t expected_length) {
  ZYL_cr_ctx_handle cr(lib);
  ZYL_digest_handle digest(cr, algorithm, 0);
  digest.init();
  digest.update(kat_digest_message, sizeof kat_digest_message);
  // Room for 64 bytes, more than the 20 of SHA-1 or the 32 of SHA-256 that the two callers ask
  // for.
  uint8_t area[64] = {};
  uint32_t length = 0;
  digest.final(area, &length);
  // The length reported by the toolkit is compared too, not just the bytes.
  return ZYL_kat_digest_matches(area, length, expected, expected_length);
}

bool ZYL_test_sha1(const ZYL_lib_ctx_handle& lib) {
  return test_digest(lib, KIT_ALG_SHA1, kat_sha1_digest, sizeof kat_sha1_digest);
}
bool ZYL_test_sha256(const ZYL_lib_ctx_handle& lib) {
  return test_digest(lib, KIT_ALG_SHA256, kat_sha256_digest, sizeof kat_sha256_digest);
}

bool ZYL_run_digest_kats(const kit_resource_entry* list) {
  ZYL_lib_ctx_handle lib(list);
  return ZYL_test_sha1(lib) && ZYL_test_sha256(lib);
}

}  // namespace

bool ZYL_crypto_self_tests::run() {
  bool passed = false;
  try {
    const kit_resource_entry* list = ZYL_get_general_resource_list();
    // The && chain skips the remaining groups after a failure, so a false result does not tell
    // which test failed.
    passed = ZYL_run_aes_kats(list) && ZYL_run_rsa_kat(list) && ZYL_run_drbg_kat(list) &&
             ZYL_run_digest_kats(list);
  } catch (...) {
    // A handle that cannot be made or a toolkit call that fails is a
    // failed test like any other.
    passed = false;
  }
  // Placed after the catch so that a mismatch and an exception both enter the error state, which
  // the random generator and the PBKDF2 service check when they are constructed.
  if (!passed) ZYL_enter_error_state("Kat self tests failed", ZYL_E_ERROR_STATE);
  return passed;
}

// Tells whether the two halves of a key pair belong together: encrypts a fixed message with the
// public half, decrypts it with the private half, and requires both a changed ciphertext and the
// original message back.
bool ZYL_test_pairwise_consistency(const ZYL_cr_ctx_handle& cr, const ZYL_key_pair_handle& key_pair) {
  constexpr uint32_t message_length = sizeof pairwise_test_message;
  ZYL_asym_cipher_handle encrypting(cr, KIT_ALG_RSA_PKCS1, KIT_ASYM_PUBLIC_ENCRYPT);
  ZYL_asym_cipher_handle decrypting(cr, KIT_ALG_RSA_PKCS1, KIT_ASYM_PRIVATE_DECRYPT);

  uint8_t ciphertext[256];
  // Starts as the room in the ciphertext area and is then reused for each result: the ciphertext
  // size after encryption, the recovered size after decryption.
  uint32_t length = sizeof ciphertext;
  encrypting.init(key_pair);
  encrypting.process(pairwise_test_message, message_length, ciphertext, &length);
  // Empty output or an exact copy of the message counts as unchanged. A 256-byte ciphertext passes
  // on its length alone; the bytes are compared only at length 45, which keeps the read inside the
  // message.
  const bool changed =
      length != 0 && !(length == message_length && std::memcmp(ciphertext, pairwise_test_message, length) == 0);

  // Decrypted whatever the first check found. A private half that does
  // not belong to the public one can't unpad the block: that is the test's
  // own failure, not the toolkit's.
  uint8_t recovered[256];
  decrypting.init(key_pair);
  const bool unpadded = decrypting.decrypt_if_padded(ciphertext, length, recovered, &length);
  // The order matters: the recovered area is uninitialized, so it is read only after a successful
  // unpadding that gave exactly 45 bytes.
  const bool recovered_message =
      unpadded && length == message_length && std::memcmp(recovered, pairwise_test_message, message_length) == 0;
  // A cipher that merely copied its input would pass the round trip, so the first check has to
  // hold as well.
  return changed && recovered_message;
}

// Compares the lengths before the bytes, which also bounds the read: 20 bytes against an expected
// 32 is false without touching either array.
bool ZYL_kat_digest_matches(const uint8_t* digest, uint32_t length, const uint8_t* expected,
                            uint32_t expected_length) noexcept {
  // A prefix of the right bytes is not the digest.
  return length == expected_length && std::memcmp(digest, expected, length) == 0;
}
