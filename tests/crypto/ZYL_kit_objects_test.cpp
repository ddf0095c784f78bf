// Object sets: what the create functions make, their failure messages in
// step order, and free functions that free everything in a safe order.
#include "crypto/ZYL_kit_objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ZYL_exception.h"
#include "crypto/ZYL_kit_config.h"

namespace {

// Runs the call and gives back the message of the initialization exception it throws, without the
// code in front. That prefix is 13 characters long: two brackets, the ten of 0xCC000007 and a
// space. A call that throws nothing yields "no failure", which then shows up in the failed
// comparison.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZYL_initialization_exception& e) {
    EXPECT_EQ(e.code(), ZYL_E_INITIALIZATION);
    return std::string(e.what()).substr(13);  // after "[0xCC000007] "
  }
  return "no failure";
}

// Adds up the live counts of seven kinds of object. A leak of any of them moves the total, though
// the total doesn't tell which kind it was.
int32_t live_total() {
  int32_t n = 0;
  for (const char* kind : {"lib_ctx", "cr_ctx", "pkey_ctx", "object", "skey", "pkey", "bio"}) n += kit_test_live(kind);
  return n;
}

class ZYL_kit_objects_test : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_test_clear();
    // The counts are a baseline: TearDown compares with what was alive before the test, not with
    // zero.
    live_ = live_total();
    violations_ = kit_test_lifetime_violations();
  }
  void TearDown() override {
    kit_test_clear();
    EXPECT_EQ(live_total(), live_) << "toolkit objects left alive";
    EXPECT_EQ(kit_test_lifetime_violations(), violations_);
  }
  int32_t live_ = 0;
  uint32_t violations_ = 0;
};

TEST_F(ZYL_kit_objects_test, TheKeySetIsMadeOverTheKeyListAndFreedWhole) {
  ZYL_key_kit_objects set{};
  ZYL_create_key_kit_objects(&set);
  EXPECT_NE(set.lib, nullptr);
  EXPECT_NE(set.cr, nullptr);
  EXPECT_NE(set.key_ctx, nullptr);
  EXPECT_EQ(set.key, nullptr);
  EXPECT_NE(set.bio_in, nullptr);
  EXPECT_NE(set.bio_out, nullptr);
  kit_object* keygen = nullptr;
  // The library context knows only the names on its list: the FIPS 186-3 generation name is
  // refused, the vendor one is found.
  EXPECT_EQ(kit_cr_new(set.cr, KIT_CR_TYPE_KEYGEN, KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 0, &keygen),
            KIT_ERR_UNKNOWN_NAME);
  EXPECT_EQ(kit_cr_new(set.cr, KIT_CR_TYPE_KEYGEN, KIT_ALG_RSA_KEY_GENERATION_VENDOR, 0, &keygen), KIT_OK);
  // The generator is no member of the set, so it has to go here, before the set's free takes its
  // context away.
  kit_cr_free(keygen);
  // The create function leaves key null for the caller to fill. Filling it gives the free function
  // a complete set to release.
  ASSERT_EQ(kit_pkey_new(set.key_ctx, KIT_PKEY_TYPE_RSA, &set.key), KIT_OK);
  ZYL_free_key_kit_objects(&set);
}

TEST_F(ZYL_kit_objects_test, CreateFailuresNameTheirStepAndLeaveWhatWasMadeForTheFree) {
  struct row {
    const char* operation;
    // Calls of the operation that still succeed before one fails. With bio_new_memory, skip 0
    // stops at the first BIO (3 members made) and skip 1 at the second (4 made).
    uint32_t skip;
    const char* message;
    int made;  // members made before the failure
  } rows[] = {
      {"lib_ctx_new", 0, "Unable to create library context", 0},
      {"cr_ctx_new", 0, "Unable to create cryptographic context", 1},
      {"pkey_ctx_new", 0, "Unable to create key context", 2},
      {"bio_new_memory", 0, "Unable to create memory for BIO", 3},
      {"bio_new_memory", 1, "Unable to create memory for BIO", 4},
  };
  for (const row& r : rows) {
    kit_test_clear();
    kit_test_fail(r.operation, 1, r.skip);
    ZYL_key_kit_objects set{};
    EXPECT_EQ(failure_of([&] { ZYL_create_key_kit_objects(&set); }), r.message) << r.operation;
    const int made = (set.lib != nullptr) + (set.cr != nullptr) + (set.key_ctx != nullptr) +
                     (set.bio_in != nullptr) + (set.bio_out != nullptr);
    EXPECT_EQ(made, r.made) << r.operation << " skip " << r.skip;
    // The free function has to accept a partly filled set, with null in each member that was never
    // made.
    ZYL_free_key_kit_objects(&set);
  }
  for (const row& r : rows) {
    // The asymmetric set has no BIOs, so only the first three rows apply to it; the cipher set has
    // no key context either, which leaves two.
    if (r.made > 2) continue;
    kit_test_clear();
    kit_test_fail(r.operation, 1, r.skip);
    ZYL_asym_kit_objects set{};
    EXPECT_EQ(failure_of([&] { ZYL_create_asym_kit_objects(&set); }), r.message) << r.operation;
    ZYL_free_asym_kit_objects(&set);
    if (r.made > 1) continue;
    kit_test_clear();
    kit_test_fail(r.operation, 1, r.skip);
    ZYL_cipher_kit_objects cipher{};
    EXPECT_EQ(failure_of([&] { ZYL_create_cipher_kit_objects(&cipher); }), r.message) << r.operation;
    ZYL_free_cipher_kit_objects(&cipher);
  }
}

TEST_F(ZYL_kit_objects_test, FullSetsFreeObjectsBeforeTheirContexts) {
  {
    ZYL_cipher_kit_objects set{};
    ZYL_create_cipher_kit_objects(&set);
    const uint8_t key[32] = {};
    const kit_item item{32, key};
    ASSERT_EQ(kit_skey_new(set.lib, KIT_SKEY_TYPE_BYTES, &item, &set.key), KIT_OK);
    ASSERT_EQ(kit_cr_new(set.cr, KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_CBC, 0, &set.cipher), KIT_OK);
    ZYL_free_cipher_kit_objects(&set);
  }
  {
    ZYL_asym_kit_objects set{};
    ZYL_create_asym_kit_objects(&set);
    ASSERT_EQ(kit_pkey_new(set.key_ctx, KIT_PKEY_TYPE_RSA, &set.key), KIT_OK);
    ASSERT_EQ(kit_cr_new(set.cr, KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, KIT_ASYM_PUBLIC_ENCRYPT, &set.object), KIT_OK);
    ZYL_free_asym_kit_objects(&set);
  }
  {
    ZYL_basic_kit_objects set{};
    ASSERT_EQ(kit_lib_ctx_new(general_resource_list, 0, &set.lib), KIT_OK);
    ASSERT_EQ(kit_cr_ctx_new(set.lib, 0, &set.cr), KIT_OK);
    ASSERT_EQ(kit_cr_new(set.cr, KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0, &set.object), KIT_OK);
    ZYL_free_basic_kit_objects(&set);
  }
  // One call for each set: the cipher object, the asymmetric object and the digest. Freeing a
  // context before its object would show in TearDown's violation count.
  EXPECT_EQ(kit_test_calls("cr_free"), 3u);
}

TEST_F(ZYL_kit_objects_test, AScopeFreesItsSetWhenAnExceptionLeaves) {
  try {
    ZYL_kit_objects_scope<ZYL_key_kit_objects> objects;
    ZYL_create_key_kit_objects(&objects.set);
    // Armed only once the first set is complete, so the second create fails at its first BIO.
    // Unwinding then has one full and one partial set to free.
    kit_test_fail("bio_new_memory");
    ZYL_kit_objects_scope<ZYL_key_kit_objects> second;
    ZYL_create_key_kit_objects(&second.set);
    FAIL() << "no exception";
  } catch (const ZYL_initialization_exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000007] Unable to create memory for BIO");
  }
}

}  // namespace
