// The name table lookup: exact, case-sensitive, first row.
#include "tests/toolkit/kit_test_env.h"

namespace {

// Checks how algorithm names are turned into ids: which names resolve, that near misses in case,
// separators or trailing spaces do not, and that a null argument is refused. The tests call the
// lookup directly and need no context, so they use no fixture. Ids of names that resolve but that
// the module does not register are compared with a literal list of the registered ones.
TEST(kit_names_test, NamesResolveExactlyAndWithRegardToCase) {
  struct row {
    const char* name;
    kit_result result;
    int32_t id;
  } rows[] = {
      {"AES_256_CBC", KIT_OK, KIT_ALG_AES_256_CBC},
      {"AES_256_CFB", KIT_OK, KIT_ALG_AES_256_CFB},
      {"AES_256_ECB", KIT_OK, KIT_ALG_AES_256_ECB},
      {"SHA1", KIT_OK, KIT_ALG_SHA1},
      {"SHA256", KIT_OK, KIT_ALG_SHA256},
      {"HMAC_SHA1", KIT_OK, KIT_ALG_HMAC_SHA1},
      {"HMAC_SHA256", KIT_OK, KIT_ALG_HMAC_SHA256},
      {"RSA_KEY_GENERATION_VENDOR", KIT_OK, KIT_ALG_RSA_KEY_GENERATION_VENDOR},
      {"RSA_KEY_GENERATION_FIPS186_3", KIT_OK, KIT_ALG_RSA_KEY_GENERATION_FIPS186_3},
      {"PBKDF2_HMAC_SHA1", KIT_OK, KIT_ALG_PBKDF2_HMAC_SHA1},
      {"RSA_PKCS1", KIT_OK, KIT_ALG_RSA_PKCS1},
      {"RSA_PKCS1_RAW", KIT_OK, KIT_ALG_RSA_PKCS1_RAW},
      {"RANDOM_HMAC_SHA256", KIT_OK, KIT_ALG_RANDOM_HMAC_SHA256},
      {"AES_128_CBC", KIT_OK, KIT_ALG_AES_128_CBC},
      {"AES_128_GCM", KIT_OK, 148},  // listed twice: the first row wins
      {"aes_256_cbc", KIT_ERR_UNKNOWN_NAME, 0},
      {"AES256CBC", KIT_ERR_UNKNOWN_NAME, 0},
      {"AES-256-CBC", KIT_ERR_UNKNOWN_NAME, 0},  // the services turn "-" into "_" first
      {"SHA_256", KIT_ERR_UNKNOWN_NAME, 0},
      {"AES_256_CBC ", KIT_ERR_UNKNOWN_NAME, 0},
      {"AES_256", KIT_ERR_UNKNOWN_NAME, 0},
      {"", KIT_ERR_UNKNOWN_NAME, 0},
      {"UNKNOWN", KIT_ERR_UNKNOWN_NAME, 0},  // the first row, id -1
  };
  for (const row& r : rows) {
    int32_t id = 0;
    EXPECT_EQ(kit_alg_id_from_name(r.name, &id), r.result) << '"' << r.name << '"';
    // The id is compared only when the name resolves; the 0 in the other rows is a filler.
    if (r.result == KIT_OK) {
      EXPECT_EQ(id, r.id) << r.name;
    }
  }
}

// Resolving a name is not the same as supporting it. AES_128_GCM, for instance, gives 148, which
// is not in the registered list, so a later request cannot land on another algorithm by mistake.
TEST(kit_names_test, NamesOfAlgorithmsTheModuleDoesNotRegisterResolveToOtherIds) {
  const int32_t registered[] = {6, 64, 149, 150, 152, 162, 4098, 4105, 4112, 4131, 4140, 4155, 4158};
  for (const char* name : {"NULL", "SHA512", "MD5", "DES_EDE3_CBC", "AES_128_GCM", "AES_192_CBC", "AES_256_GCM",
                           "RSA", "RSA_PSS", "PBE-SHA1-RC4-128", "KDF_X963_SHA224", "RANDOM_HMAC_SHA1"}) {
    // Starting from -1 lets the last check show that the lookup wrote an id.
    int32_t id = -1;
    ASSERT_EQ(kit_alg_id_from_name(name, &id), KIT_OK) << name;
    for (int32_t r : registered) {
      EXPECT_NE(id, r) << name;
    }
    EXPECT_NE(id, -1) << name;
  }
}

// The 7 must survive, which shows that a refused call leaves the output alone.
TEST(kit_names_test, NullArgumentsAreRefused) {
  int32_t id = 7;
  EXPECT_EQ(kit_alg_id_from_name(nullptr, &id), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kit_alg_id_from_name("SHA1", nullptr), KIT_ERR_NULL_ARGUMENT);
  EXPECT_EQ(id, 7);
}

}  // namespace
