// PBKDF2-HMAC-SHA1 against RFC 6070 and its parameter rules.
#include "support/cavp.h"
#include "tests/toolkit/kit_test_env.h"

namespace {

// Checks PBKDF2 with HMAC-SHA1 against published vectors and the rules for its parameters. The
// parameters are set one by one on a KDF object, and the derivation runs once iterations, key
// length, password and salt are all there. The derive helper does this on a new object each time,
// so no parameter carries over between calls.
class kit_kdf_test : public kit_test {
 protected:
  kit_env env;

  kit_result derive(const bytes& password, const bytes& salt, uint32_t iterations, uint32_t length, bytes& out) {
    object_ptr kdf = env.make(KIT_CR_TYPE_KDF, KIT_ALG_PBKDF2_HMAC_SHA1);
    static const uint8_t empty = 0;
    // The item keeps length 0 but points to a dummy byte, since an empty vector may give a null
    // pointer.
    const kit_item p{static_cast<uint32_t>(password.size()), password.empty() ? &empty : password.data()};
    const kit_item s{static_cast<uint32_t>(salt.size()), salt.empty() ? &empty : salt.data()};
    EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_ITERATIONS, &iterations), KIT_OK);
    EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_KEY_LENGTH, &length), KIT_OK);
    EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_PASSWORD, &p), KIT_OK);
    EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_SALT, &s), KIT_OK);
    // The derive call takes no room argument, so the buffer must already have the key length set
    // above.
    out.assign(length, 0);
    return kit_kdf_derive_key(kdf.get(), out.data());
  }
};

TEST_F(kit_kdf_test, Rfc6070VectorsComeOutAsPublished) {
  auto records = cavp_read(ZYL_TEST_VECTORS "/pbkdf2/rfc-6070-PBKDF2-SHA1.txt");
  ASSERT_EQ(records.size(), 6u);
  int run = 0;
  for (const cavp_record& r : records) {
    const long iterations = r.number("ITERATIONS");
    if (iterations > 100000) continue;  // the 16,777,216-iteration case: too slow for every build
    bytes out;
    // RFC 6070 has a case with zero bytes inside password and salt, so lengths come from the
    // unescaped bytes and not from a terminator.
    ASSERT_EQ(derive(cavp_unescaped(r.text("PASSWORD")), cavp_unescaped(r.text("SALT")),
                     static_cast<uint32_t>(iterations), static_cast<uint32_t>(r.number("LENGTH")), out),
              KIT_OK);
    EXPECT_EQ(out, r.bytes("DERIVED_KEY")) << "COUNT " << r.text("COUNT");
    ++run;
  }
  // Six records less the skipped one make 5, so the iteration limit cannot quietly drop more
  // cases.
  EXPECT_EQ(run, 5);
}

TEST_F(kit_kdf_test, EmptyPasswordAndSaltAreAllowedAndDeterministic) {
  bytes a, b;
  ASSERT_EQ(derive({}, {}, 2, 20, a), KIT_OK);
  ASSERT_EQ(derive({}, {}, 2, 20, b), KIT_OK);
  EXPECT_EQ(a, b);
  // Only the iteration count changes, from 2 to 3, so a different key shows that the count is
  // used.
  ASSERT_EQ(derive({}, {}, 3, 20, b), KIT_OK);
  EXPECT_NE(a, b);
}

// Values out of range are refused when set, a missing one only at derivation. Neither spoils the
// object: once the salt is added, the same object derives its key.
TEST_F(kit_kdf_test, EveryParameterMustBeSetAndInRange) {
  object_ptr kdf = env.make(KIT_CR_TYPE_KDF, KIT_ALG_PBKDF2_HMAC_SHA1);
  uint8_t out[20];
  const uint32_t zero = 0;
  const uint32_t twenty = 20;
  const uint8_t pw[] = {'p'};
  const kit_item item{1, pw};
  const kit_item no_data{1, nullptr};
  EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_ITERATIONS, &zero), KIT_ERR_BAD_PARAMETER);
  EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_KEY_LENGTH, &zero), KIT_ERR_BAD_PARAMETER);
  EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_PASSWORD, &no_data), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_PADDING, &twenty), KIT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_ITERATIONS, &twenty), KIT_OK);
  EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_KEY_LENGTH, &twenty), KIT_OK);
  EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_PASSWORD, &item), KIT_OK);
  EXPECT_EQ(kit_kdf_derive_key(kdf.get(), out), KIT_ERR_BAD_STATE);  // no salt yet
  EXPECT_EQ(kit_cr_set_info(kdf.get(), KIT_INFO_KDF_SALT, &item), KIT_OK);
  EXPECT_EQ(kit_kdf_derive_key(kdf.get(), nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_kdf_derive_key(kdf.get(), out), KIT_OK);
}

}  // namespace
