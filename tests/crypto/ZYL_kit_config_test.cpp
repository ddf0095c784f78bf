// The module's toolkit configuration: the name rule and the acceptance rule
// over the general and key lists, as one table.
#include <gtest/gtest.h>

#include <string>

#include "core/object/ZYL_string_utils.h"
#include "crypto/ZYL_kit_config.h"
#include "toolkit/kit.h"

namespace {

// The name rule: "-" becomes "_", the name is narrowed and looked up.
kit_result lookup(const char16_t* name, int32_t* id) {
  std::u16string s(name);
  ZYL_replace_all(s, u"-", u"_");
  return kit_alg_id_from_name(ZYL_narrow_string(s).c_str(), id);
}

// Owns a library context and a crypto context built over one resource list, so a table row can be
// tried against that list. The constructor uses EXPECT because gtest's fatal assertions can't be
// used in a constructor.
struct contexts {
  kit_lib_ctx* lib = nullptr;
  kit_cr_ctx* cr = nullptr;
  explicit contexts(const kit_resource_entry* list) {
    EXPECT_EQ(kit_lib_ctx_new(list, 0, &lib), KIT_OK);
    EXPECT_EQ(kit_cr_ctx_new(lib, 0, &cr), KIT_OK);
  }
  ~contexts() {
    // The crypto context was made from the library context, so it has to go first.
    kit_cr_ctx_free(cr);
    kit_lib_ctx_free(lib);
  }
  // Answers just whether the list accepts this type, algorithm and flags: the object is freed at
  // once and the result code returned. The pointer starts as null so that a refused creation
  // doesn't pass an indeterminate value to kit_cr_free.
  kit_result create(uint32_t type, int32_t id, uint32_t flags) const {
    kit_object* o = nullptr;
    kit_result r = kit_cr_new(cr, type, id, flags, &o);
    kit_cr_free(o);
    return r;
  }
};

// The toolkit gives the same code for a name it doesn't know and for an algorithm the list doesn't
// hold, so the table uses this constant in both kinds of column.
constexpr kit_result no_entry = KIT_ERR_UNKNOWN_NAME;

// Takes each row through two stages: the name must give the expected result and id, then that id
// is used to create an object on both lists. Being a known name is not enough. AES_128_CBC
// resolves to 142, yet neither list has an entry for it.
TEST(ZYL_kit_config_test, NamesBecomeIdsAndIdsBecomeObjectsAsTheListsSay) {
  const contexts general(ZYL_get_general_resource_list());
  const contexts key(ZYL_get_key_resource_list());
  struct row {
    const char16_t* name;
    kit_result name_result;
    // The value -2 marks a name that must be known but whose number is not checked. Rows whose
    // name is refused hold zeros from here on, and those zeros are not read.
    int32_t id;
    uint32_t type;
    // Flags of 0, or with bit 0 set, must equal the entry's flags exactly; other values need to be
    // a subset of them. Against an HMAC entry of 0x84, a request of 0x04 passes, 0x88 fails
    // because 0x08 is not in the entry, and 0 and 0x85 fail because they are not equal to it.
    uint32_t flags;
    kit_result on_general;
    // Differs from the general column in one row, RSA_KEY_GENERATION_FIPS186_3, which the key list
    // refuses.
    kit_result on_key;
  } rows[] = {
      {u"AES-256-CBC", KIT_OK, 150, KIT_CR_TYPE_CIPHER, 0, KIT_OK, KIT_OK},
      {u"AES_256_CBC", KIT_OK, 150, KIT_CR_TYPE_CIPHER, 0, KIT_OK, KIT_OK},
      {u"AES-256-CFB", KIT_OK, 152, KIT_CR_TYPE_CIPHER, 0, KIT_OK, KIT_OK},
      {u"AES-256-ECB", KIT_OK, 149, KIT_CR_TYPE_CIPHER, 0, KIT_OK, KIT_OK},
      {u"aes-256-cbc", no_entry, 0, 0, 0, 0, 0},
      {u"AES256CBC", no_entry, 0, 0, 0, 0, 0},
      {u"UNKNOWN", no_entry, 0, 0, 0, 0, 0},
      {u"SHA-256", no_entry, 0, 0, 0, 0, 0},  // "SHA_256" is no name
      {u"AES_128_CBC", KIT_OK, 142, KIT_CR_TYPE_CIPHER, 0, no_entry, no_entry},
      {u"SHA1", KIT_OK, 64, KIT_CR_TYPE_CIPHER, 0, no_entry, no_entry},  // the type must match too
      {u"SHA1", KIT_OK, 64, KIT_CR_TYPE_DIGEST, 0, KIT_OK, KIT_OK},
      {u"SHA256", KIT_OK, 162, KIT_CR_TYPE_DIGEST, 0, KIT_OK, KIT_OK},
      {u"SHA512", KIT_OK, -2, KIT_CR_TYPE_DIGEST, 0, no_entry, no_entry},
      {u"MD5", KIT_OK, -2, KIT_CR_TYPE_DIGEST, 0, no_entry, no_entry},
      {u"DES-EDE3-CBC", KIT_OK, -2, KIT_CR_TYPE_CIPHER, 0, no_entry, no_entry},
      {u"HMAC_SHA1", KIT_OK, 4098, KIT_CR_TYPE_MAC, 0, no_entry, no_entry},  // flags 0: exact, and MACs are 0x84
      {u"HMAC_SHA256", KIT_OK, 4131, KIT_CR_TYPE_MAC, 0x84, KIT_OK, KIT_OK},
      {u"HMAC_SHA1", KIT_OK, 4098, KIT_CR_TYPE_MAC, 0x04, KIT_OK, KIT_OK},       // a subset of 0x84
      {u"HMAC_SHA1", KIT_OK, 4098, KIT_CR_TYPE_MAC, 0x85, no_entry, no_entry},   // bit 0: exact
      {u"HMAC_SHA1", KIT_OK, 4098, KIT_CR_TYPE_MAC, 0x88, no_entry, no_entry},   // 0x08 not in 0x84
      {u"RSA_PKCS1", KIT_OK, 6, KIT_CR_TYPE_ASYM, KIT_ASYM_PUBLIC_ENCRYPT, KIT_OK, KIT_OK},
      {u"RSA-PKCS1", KIT_OK, 6, KIT_CR_TYPE_ASYM, KIT_ASYM_PRIVATE_DECRYPT, KIT_OK, KIT_OK},
      {u"RSA_PKCS1", KIT_OK, 6, KIT_CR_TYPE_ASYM, KIT_ASYM_PRIVATE_ENCRYPT, KIT_OK, KIT_OK},
      {u"RSA_PKCS1", KIT_OK, 6, KIT_CR_TYPE_ASYM, 0, no_entry, no_entry},
      {u"RSA_PKCS1", KIT_OK, 6, KIT_CR_TYPE_ASYM, 0x01, no_entry, no_entry},
      {u"RSA_PKCS1", KIT_OK, 6, KIT_CR_TYPE_ASYM, 0x80, no_entry, no_entry},
      {u"RSA-PKCS1-RAW", KIT_OK, 4105, KIT_CR_TYPE_ASYM, KIT_ASYM_PUBLIC_ENCRYPT, KIT_OK, KIT_OK},
      {u"RSA_PKCS1_RAW", KIT_OK, 4105, KIT_CR_TYPE_ASYM, KIT_ASYM_PRIVATE_DECRYPT, KIT_OK, KIT_OK},
      {u"RSA_KEY_GENERATION_FIPS186_3", KIT_OK, 4155, KIT_CR_TYPE_KEYGEN, 0, KIT_OK, no_entry},
      {u"RSA_KEY_GENERATION_VENDOR", KIT_OK, 4112, KIT_CR_TYPE_KEYGEN, 0, KIT_OK, KIT_OK},
      {u"PBKDF2_HMAC_SHA1", KIT_OK, 4140, KIT_CR_TYPE_KDF, 0, KIT_OK, KIT_OK},
      {u"RANDOM_HMAC_SHA256", KIT_OK, 4158, KIT_CR_TYPE_RANDOM, 0, KIT_OK, KIT_OK},
  };
  for (const row& r : rows) {
    const std::string what = ZYL_narrow_string(r.name) + " type " + std::to_string(r.type) + " flags " +
                             std::to_string(r.flags);
    int32_t id = 0;
    // A wrong lookup result ends the whole test here, since the id would mean nothing to the
    // creation checks below.
    ASSERT_EQ(lookup(r.name, &id), r.name_result) << what;
    if (r.name_result != KIT_OK) continue;
    if (r.id != -2) {
      EXPECT_EQ(id, r.id) << what;
    }
    // Uses the id just looked up, not the row's, so rows marked -2 are tried with their real
    // number too.
    EXPECT_EQ(general.create(r.type, id, r.flags), r.on_general) << what << " (general list)";
    EXPECT_EQ(key.create(r.type, id, r.flags), r.on_key) << what << " (key list)";
  }
}

// Compares addresses, not contents: each resource getter must hand out the list itself, while the
// algorithm lists and method tables of the two configurations must be separate objects.
TEST(ZYL_kit_config_test, TheListsAreTheGettersAnswers) {
  EXPECT_EQ(ZYL_get_general_resource_list(), general_resource_list);
  EXPECT_EQ(ZYL_get_key_resource_list(), key_resource_list);
  EXPECT_NE(ZYL_get_general_algorithm_list(), ZYL_get_key_algorithm_list());
  EXPECT_NE(ZYL_get_general_cr_methods(), ZYL_get_key_cr_methods());
}

// The fifteen (type, algorithm, flags) rows in order, each with its
// implementation; the key list lacks the FIPS 186-3 row; both end with the
// record {0, -1, 0xffffffff, null, null}.
TEST(ZYL_kit_config_test, TheAlgorithmListsHoldTheFifteenRowsInOrder) {
  // RSA ids 6 and 4105 each appear twice, with flags 0x78 and then 0x58, and each time with a
  // different implementation, so the id alone doesn't identify a row.
  const kit_algorithm_entry rows[] = {
      {KIT_CR_TYPE_CIPHER, 150, 0, kit_method_aes_256_cbc, nullptr},
      {KIT_CR_TYPE_CIPHER, 152, 0, kit_method_aes_256_cfb, nullptr},
      {KIT_CR_TYPE_CIPHER, 149, 0, kit_method_aes_256_ecb, nullptr},
      {KIT_CR_TYPE_DIGEST, 64, 0, kit_method_sha1, nullptr},
      {KIT_CR_TYPE_DIGEST, 162, 0, kit_method_sha256, nullptr},
      {KIT_CR_TYPE_MAC, 4098, 0x84, kit_method_hmac_sha1, nullptr},
      {KIT_CR_TYPE_MAC, 4131, 0x84, kit_method_hmac_sha256, nullptr},
      {KIT_CR_TYPE_KEYGEN, 4112, 0, kit_method_rsa_keygen_vendor, nullptr},
      {KIT_CR_TYPE_KEYGEN, 4155, 0, kit_method_rsa_keygen_fips186_3, nullptr},
      {KIT_CR_TYPE_KDF, 4140, 0, kit_method_pbkdf2_hmac_sha1, nullptr},
      {KIT_CR_TYPE_ASYM, 6, 0x78, kit_method_rsa_pkcs1, nullptr},
      {KIT_CR_TYPE_ASYM, 4105, 0x78, kit_method_rsa_raw, nullptr},
      {KIT_CR_TYPE_ASYM, 6, 0x58, kit_method_rsa_pkcs1_private, nullptr},
      {KIT_CR_TYPE_ASYM, 4105, 0x58, kit_method_rsa_raw_private, nullptr},
      {KIT_CR_TYPE_RANDOM, 4158, 0, kit_method_random_hmac_sha256, nullptr},
  };
  // Zero-based index of the {KEYGEN, 4155} entry, the ninth row above. It must be changed if a row
  // is added or removed before it.
  constexpr size_t fips186_3_row = 8;
  // Walks the expected rows by index and the real list by pointer. The pointer moves on just after
  // a comparison, so skipping the FIPS row keeps the two in step: for the key list, rows[9] is
  // compared with the list's entry 8.
  auto check = [&](const void* list, bool with_fips186_3) {
    const auto* e = static_cast<const kit_algorithm_entry*>(list);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      if (i == fips186_3_row && !with_fips186_3) continue;
      const kit_algorithm_entry& want = rows[i];
      EXPECT_EQ(e->object_type, want.object_type) << "row " << i + 1;
      EXPECT_EQ(e->algorithm_id, want.algorithm_id) << "row " << i + 1;
      EXPECT_EQ(e->flags, want.flags) << "row " << i + 1;
      EXPECT_EQ(e->getter, want.getter) << "row " << i + 1;
      EXPECT_EQ(e->data, nullptr) << "row " << i + 1;
      ++e;
    }
    // The pointer now stands one past the last expected row, at entry 15 of the general list or 14
    // of the key list. Finding the end record there shows that the list has no extra rows.
    EXPECT_EQ(e->object_type, 0u);
    EXPECT_EQ(e->algorithm_id, -1);
    EXPECT_EQ(e->flags, 0xffffffffu);
    EXPECT_EQ(e->getter, nullptr);
    EXPECT_EQ(e->data, nullptr);
  };
  check(ZYL_get_general_algorithm_list(), true);
  check(ZYL_get_key_algorithm_list(), false);
}

// Four records each, differing only in the crypto-context record.
TEST(ZYL_kit_config_test, TheResourceListsHoldTheirFourRecords) {
  // Pairs a resource list with the two getters that its crypto-context record has to name.
  struct lists {
    const kit_resource_entry* list;
    kit_resource_getter_fn methods;
    kit_resource_getter_fn algorithms;
  } cases[] = {
      {general_resource_list, ZYL_get_general_cr_methods, ZYL_get_general_algorithm_list},
      {key_resource_list, ZYL_get_key_cr_methods, ZYL_get_key_algorithm_list},
  };
  for (const lists& c : cases) {
    // Built anew for each case because the third record takes its getters from the case; the other
    // three are the same for both lists.
    const kit_resource_entry want[] = {
        {1, 0, 0, 0, nullptr, nullptr, kit_get_library_methods, nullptr},
        {16, 0, KIT_PKEY_TYPE_RSA, 0, kit_rsa_key_methods_init, nullptr, kit_get_rsa_key_methods, nullptr},
        {6, 0, 0, 0, nullptr, nullptr, c.methods, c.algorithms},
        {0, 0, 0, 1, nullptr, kit_library_release, nullptr, nullptr},
    };
    for (size_t i = 0; i < 4; ++i) {
      const kit_resource_entry& got = c.list[i];
      EXPECT_EQ(got.type, want[i].type) << i;
      EXPECT_EQ(got.reserved, 0u) << i;
      EXPECT_EQ(got.sub_type, want[i].sub_type) << i;
      EXPECT_EQ(got.flags, want[i].flags) << i;
      EXPECT_EQ(got.init, want[i].init) << i;
      EXPECT_EQ(got.release, want[i].release) << i;
      EXPECT_EQ(got.getter, want[i].getter) << i;
      EXPECT_EQ(got.second, want[i].second) << i;
    }
  }
  // The getters return untyped pointers, so the tables are cast before their magic is read. Both
  // must carry the standard table's value although they are separate objects.
  auto* general = static_cast<const kit_cr_method_table*>(ZYL_get_general_cr_methods());
  auto* key = static_cast<const kit_cr_method_table*>(ZYL_get_key_cr_methods());
  EXPECT_EQ(general->magic, kit_standard_cr_method_table.magic);
  EXPECT_EQ(key->magic, kit_standard_cr_method_table.magic);
}

}  // namespace
