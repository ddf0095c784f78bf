// PBKDF2-HMAC-SHA1 through the shipped module: RFC 6070 through the buffer
// form, and both forms beside OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 with the
// record read at its byte offsets.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "ZYLi_crypto_pkcs5_hash_gen.h"
#include "client/module_client.h"
#include "support/cavp.h"
#include "support/service_test.h"

namespace {

// The expected value for both forms, from OpenSSL. An empty vector's data() may be null, so a
// pointer to one static byte goes in with length 0 instead.
bytes openssl_pbkdf2(const bytes& password, const bytes& salt, uint32_t iterations, uint32_t length) {
  static const uint8_t none = 0;
  bytes out(length);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.empty() ? &none : password.data()),
                                   static_cast<int>(password.size()), salt.empty() ? &none : salt.data(),
                                   static_cast<int>(salt.size()), static_cast<int>(iterations),
                                   static_cast<int>(length), out.data()),
            1);
  return out;
}

// Reads four bytes, lowest first: 2c 10 00 00 gives 0x2c + (0x10 << 8) = 4140. The top byte is
// cast before its shift because it would otherwise be promoted to a signed int, which a value of
// 0x80 or more overflows.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

class pkcs5_hash_gen_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(tree_.get(), nullptr);
    ASSERT_NE(gen_.get(), nullptr);
    ASSERT_NE(gen2_.get(), nullptr);
  }

  // The record form over a client-laid-out record; checks every byte.
  bytes derive_record(const bytes& password, const bytes& salt32, uint32_t iterations, uint32_t length) {
    // Byte layout: salt at 0 to 31, iteration count at 32, algorithm id at 36, key field at 40 to
    // 551, key length at 552; 32 + 4 + 4 + 512 + 4 = 556. The caller must keep length at 512 or
    // less and salt32 at 32 bytes.
    uint8_t r[556];
    // The filler makes a byte the call fails to write show up, in the id and in the unused end of
    // the key field.
    std::memset(r, 0xcc, sizeof r);
    std::memcpy(r, salt32.data(), 32);
    for (int i = 0; i < 4; ++i) {
      r[32 + i] = static_cast<uint8_t>(iterations >> (8 * i));
      r[552 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    gen_->derive_record(buffers_(password), reinterpret_cast<ZYL_pkcs5_hash_record*>(r));
    EXPECT_EQ(bytes(r, r + 32), salt32);
    EXPECT_EQ(le32(r + 32), iterations);
    EXPECT_EQ(le32(r + 36), 4140u);
    EXPECT_EQ(le32(r + 552), length);
    // The key field past the derived bytes must be zeroed. For length 20 that is bytes 60 to 551,
    // 492 of them; for 512 both sides are empty.
    EXPECT_EQ(bytes(r + 40 + length, r + 552), bytes(512 - length, 0));
    return bytes(r + 40, r + 40 + length);
  }
  bytes derive(const bytes& password, const bytes& salt, uint32_t iterations, uint32_t length) {
    uint32_t id = 0;
    // The output buffer starts with three filler bytes, so a key appended to old content, not put
    // in its place, would fail the caller's comparison.
    ZYLi_buffer* key = buffers_(bytes(3, 0xcc));
    gen2_->derive(buffers_(password), buffers_(salt), iterations, length, &id, key);
    EXPECT_EQ(id, 4140u);
    return content_of(key);
  }

  // Declared first, so the tree exists before the members below are fetched from it and is
  // destroyed after them.
  module_tree tree_;
  held<ZYLi_crypto_pkcs5_hash_gen> gen_{tree_.get_interface<ZYLi_crypto_pkcs5_hash_gen>()};
  held<ZYLi_crypto_pkcs5_hash_gen2> gen2_{tree_.get_interface<ZYLi_crypto_pkcs5_hash_gen2>()};
  test_buffers buffers_{tree_.get()};
};

// The RFC's vectors as published through the buffer form (the 16,777,216
// iterations included); the record form, whose salt is always 32 bytes,
// with each other vector's salt cut or zero-extended to 32, beside OpenSSL.
TEST_F(pkcs5_hash_gen_test, rfc6070_through_both_interfaces) {
  const auto records = cavp_read(ZYL_TEST_VECTORS "/pbkdf2/rfc-6070-PBKDF2-SHA1.txt");
  // Without the count, a file that yields no records would let the loop pass with nothing checked.
  ASSERT_EQ(records.size(), 6u);
  for (const cavp_record& v : records) {
    SCOPED_TRACE(v.text("COUNT"));
    const bytes password = cavp_unescaped(v.text("PASSWORD"));
    const bytes salt = cavp_unescaped(v.text("SALT"));
    const auto iterations = static_cast<uint32_t>(v.number("ITERATIONS"));
    const auto length = static_cast<uint32_t>(v.number("LENGTH"));
    EXPECT_EQ(derive(password, salt, iterations, length), v.bytes("DERIVED_KEY"));
    if (iterations > 100000) continue;  // about 5 s a derivation: once is enough
    bytes salt32 = salt;
    // The added zeros or the cut change the salt and with it the key, so the published result no
    // longer applies and OpenSSL supplies the expected one.
    salt32.resize(32, 0);
    const bytes expected = openssl_pbkdf2(password, salt32, iterations, length);
    EXPECT_EQ(derive_record(password, salt32, iterations, length), expected);
    EXPECT_EQ(derive(password, salt32, iterations, length), expected);
  }
}

TEST_F(pkcs5_hash_gen_test, lengths_and_empty_inputs_match_openssl) {
  const bytes salt32 = cavp_unescaped("0123456789abcdef0123456789ABCDEF");
  // SHA-1 yields 20 bytes a block, so 19, 20 and 21 fall on both sides of a block's end; 511
  // leaves one byte of the key field to be zeroed and 512 leaves none.
  for (uint32_t length : {1u, 19u, 20u, 21u, 64u, 511u, 512u}) {
    SCOPED_TRACE(length);
    const bytes password = cavp_unescaped("correct horse battery staple");
    EXPECT_EQ(derive_record(password, salt32, 3, length), openssl_pbkdf2(password, salt32, 3, length));
  }
  EXPECT_EQ(derive_record({}, salt32, 5, 32), openssl_pbkdf2({}, salt32, 5, 32));
  EXPECT_EQ(derive({}, {}, 5, 32), openssl_pbkdf2({}, {}, 5, 32));
  // 600 bytes, 30 whole blocks, is more than the record's key field holds; the buffer form has no
  // such limit at 512.
  EXPECT_EQ(derive(bytes{'p'}, {}, 2, 600), openssl_pbkdf2(bytes{'p'}, {}, 2, 600));
}

TEST_F(pkcs5_hash_gen_test, refusals_leave_the_record_as_it_was) {
  uint8_t r[556];
  std::memset(r, 0x3c, sizeof r);
  uint8_t before[556];
  // Each row breaks one rule and keeps the other number valid: 513 is one past the key field, 0
  // asks for no key, and the last row pairs a good length with no iterations.
  for (const auto& [iterations, length, message] :
       {std::tuple<uint32_t, uint32_t, const char*>{1, 513, "Failed to set key length"},
        {1, 0, "Failed to set key length"},
        {0, 20, "Failed to set iteration count"}}) {
    SCOPED_TRACE(message);
    for (int i = 0; i < 4; ++i) {
      r[32 + i] = static_cast<uint8_t>(iterations >> (8 * i));
      r[552 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    // Taken after the row's two numbers are written, so the comparison below covers all 556 bytes,
    // the numbers included.
    std::memcpy(before, r, sizeof r);
    expect_zyl_failure([&] { gen_->derive_record(buffers_(bytes{'x'}), reinterpret_cast<ZYL_pkcs5_hash_record*>(r)); },
                       ZYL_E_INITIALIZATION, message);
    EXPECT_EQ(std::memcmp(before, r, sizeof r), 0);
  }
}

}  // namespace
