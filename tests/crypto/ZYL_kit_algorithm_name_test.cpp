/*
 * Checks the service's name lookup against a second route, built here from the string helpers and
 * the toolkit's own lookup. Both routes turn a refused name into KIT_ALG_UNKNOWN, so valid,
 * malformed and very long names can be compared in one loop without writing out their ids.
 */
#include "crypto/ZYL_kit_algorithm_name.h"

#include <gtest/gtest.h>

#include <string>

#include "ZYL_exception.h"
#include "core/object/ZYL_string_utils.h"
#include "toolkit/kit.h"

namespace {

// The name rule spelled out with the string helpers: "-" to "_", narrowed,
// looked up. The service's lookup must give what this gives for any name.
int32_t by_the_rule(const std::u16string& name) {
  std::u16string s = name;
  ZYL_replace_all(s, u"-", u"_");
  int32_t id = KIT_ALG_UNKNOWN;
  return kit_alg_id_from_name(ZYL_narrow_string(s).c_str(), &id) == KIT_OK ? id : KIT_ALG_UNKNOWN;
}

int32_t by_the_service(const std::u16string& name) {
  try {
    return ZYL_kit_algorithm_id(name.c_str());
  } catch (const ZYL_exception& e) {
    EXPECT_EQ(e.code(), ZYL_E_INITIALIZATION);
    // Skips the 13 characters before the message: a bracketed code such as "[0xCC000007]" takes 12
    // and the space after it one.
    EXPECT_STREQ(e.what() + 13, "Invalid algorithm passed");
    return KIT_ALG_UNKNOWN;
  }
}

TEST(kit_algorithm_name, follows_the_name_rule) {
  const std::u16string names[] = {
      u"AES-256-CBC", u"AES_256_CBC", u"AES-256_CFB", u"AES-256-ECB", u"SHA256", u"SHA1",
      u"RSA-PKCS1", u"RSA_PKCS1_RAW", u"PBKDF2-HMAC-SHA1", u"aes-256-cbc", u"AES256CBC",
      u"", u"UNKNOWN", u"AES-256-CBC ", u" AES-256-CBC", u"AES\u00a0256-CBC", u"AES-256-CBC\u00e9",
      u"\u20ac", u"PBE-SHA1-RC4-128", u"KDF-X963-SHA224",
      std::u16string(63, u'A'), std::u16string(64, u'A'), std::u16string(500, u'-'),
  };
  for (const std::u16string& name : names)
    EXPECT_EQ(by_the_service(name), by_the_rule(name)) << std::string(name.begin(), name.end());
  // The loop would also pass if both routes refused every name, so one id is pinned here.
  EXPECT_EQ(by_the_service(u"AES-256-CBC"), KIT_ALG_AES_256_CBC);
}

TEST(kit_algorithm_name, a_null_name_is_refused) {
  try {
    ZYL_kit_algorithm_id(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const ZYL_exception& e) {
    EXPECT_EQ(e.code(), ZYL_E_INVALID_PARAMETER);
  }
}

}  // namespace
