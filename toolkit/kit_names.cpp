// The toolkit's algorithm-name table and the exact-name lookup.
#include <cstring>

#include "toolkit/kit_internal.h"

namespace {

// One row ties a numeric algorithm id to its name. The rows are not sorted by id or by name: SHA1
// has id 64 and stands before SHA224 with id 11. A lookup therefore has to walk the rows in order
// and can't use a binary search or take the id as an index.
struct name_row {
  // The value handed to callers on a match. It is signed because the first row carries -1, and it
  // has no relation to the row's position in the table.
  int32_t id;
  // The key of the lookup, compared byte for byte, so case and the choice between underscore and
  // hyphen matter: "PBE-MD5-DES" matches its row, while "PBE_MD5_DES" and "pbe-md5-des" do not.
  const char* short_name;
  // Readable text with spaces, as in "pbe md2 rc2 64" for PBE-MD2-RC2-64. The compile-time check
  // below covers short names alone; a description would fail it because a space is refused there.
  const char* description;
};

// 180 rows, searched from the first. The ids of the algorithms the module
// registers are fixed; a name may appear twice (the first row wins).
constexpr name_row name_table[] = {
    {-1, "UNKNOWN", "unknown"},
    {0, "NULL", "null"},
    {1, "RANDOM", "random"},
    {2, "RANDOM_R_RAND", "random r rand"},
    {3, "RANDOM_FIPS186", "random fips186"},
    {4, "RANDOM_FIPS186_MODQ", "random fips186 modq"},
    {5, "RANDOM_ENTROPY", "random entropy"},
    {7, "RANDOM_SYS", "random sys"},
    {8, "RANDOM_GLOBAL", "random global"},
    {9, "RANDOM_OTP", "random otp"},
    {10, "DIGEST_NULL", "digest null"},
    {64, "SHA1", "sha1"},
    {11, "SHA224", "sha224"},
    {162, "SHA256", "sha256"},
    {12, "SHA384", "sha384"},
    {13, "SHA512", "sha512"},
    {14, "MD2", "md2"},
    {15, "MD5", "md5"},
    {16, "HMAC_MD5", "hmac md5"},
    {4098, "HMAC_SHA1", "hmac sha1"},
    {17, "HMAC_SHA224", "hmac sha224"},
    {4131, "HMAC_SHA256", "hmac sha256"},
    {18, "HMAC_SHA384", "hmac sha384"},
    {19, "HMAC_SHA512", "hmac sha512"},
    {20, "DES_CBC", "des cbc"},
    {21, "DES_EDE", "des ede"},
    {22, "DES_ECB", "des ecb"},
    {23, "DES_CFB64", "des cfb64"},
    {24, "DES_EDE3", "des ede3"},
    {25, "DES_EDE_CBC", "des ede cbc"},
    {26, "DES_EDE3_CBC", "des ede3 cbc"},
    {27, "DES_EDE_CFB64", "des ede cfb64"},
    {28, "DES_EDE3_CFB64", "des ede3 cfb64"},
    {29, "DES_EDE_OFB64", "des ede ofb64"},
    {30, "DES_EDE3_OFB64", "des ede3 ofb64"},
    {31, "DES_40_CBC", "des 40 cbc"},
    {32, "DES_40_CFB", "des 40 cfb"},
    {33, "DES_OFB", "des ofb"},
    {34, "RC2_CBC", "rc2 cbc"},
    {35, "RC2_ECB", "rc2 ecb"},
    {36, "RC2_CFB", "rc2 cfb"},
    {37, "RC2_OFB", "rc2 ofb"},
    {38, "RC2_40_CBC", "rc2 40 cbc"},
    {39, "RC4", "rc4"},
    {40, "RC4_40", "rc4 40"},
    {41, "RC5_CBC_NO_PAD", "rc5 cbc no pad"},
    {42, "RC5_CBC", "rc5 cbc"},
    {43, "RC5_ECB", "rc5 ecb"},
    {44, "RC5_CFB", "rc5 cfb"},
    {45, "RC5_OFB", "rc5 ofb"},
    {46, "RC5_CTS", "rc5 cts"},
    {47, "RC6_CBC", "rc6 cbc"},
    {48, "RC6_ECB", "rc6 ecb"},
    {49, "RC6_CFB", "rc6 cfb"},
    {50, "RC6_OFB", "rc6 ofb"},
    {142, "AES_128_CBC", "aes 128 cbc"},
    {143, "AES_128_ECB", "aes 128 ecb"},
    {144, "AES_128_CFB", "aes 128 cfb"},
    {145, "AES_128_OFB", "aes 128 ofb"},
    {146, "AES_128_CTR", "aes 128 ctr"},
    {147, "AES_128_CCM", "aes 128 ccm"},
    {148, "AES_128_GCM", "aes 128 gcm"},
    {151, "AES_128_GCM", "aes 128 gcm"},
    {153, "AES_128_KW", "aes 128 kw"},
    {154, "AES_128_CTS", "aes 128 cts"},
    {155, "AES_192_CBC", "aes 192 cbc"},
    {156, "AES_192_ECB", "aes 192 ecb"},
    {157, "AES_192_CFB", "aes 192 cfb"},
    {158, "AES_192_OFB", "aes 192 ofb"},
    {159, "AES_192_CTR", "aes 192 ctr"},
    {160, "AES_192_CCM", "aes 192 ccm"},
    {161, "AES_192_KW", "aes 192 kw"},
    {163, "AES_192_CTS", "aes 192 cts"},
    {150, "AES_256_CBC", "aes 256 cbc"},
    {149, "AES_256_ECB", "aes 256 ecb"},
    {152, "AES_256_CFB", "aes 256 cfb"},
    {164, "AES_256_OFB", "aes 256 ofb"},
    {165, "AES_256_CTR", "aes 256 ctr"},
    {166, "AES_256_CCM", "aes 256 ccm"},
    {167, "AES_256_GCM", "aes 256 gcm"},
    {168, "AES_256_KW", "aes 256 kw"},
    {169, "AES_256_CTS", "aes 256 cts"},
    {51, "RSA", "rsa"},
    {6, "RSA_PKCS1", "rsa pkcs1"},
    {4105, "RSA_PKCS1_RAW", "rsa pkcs1 raw"},
    {52, "RSA_PKCS1_OAEP", "rsa pkcs1 oaep"},
    {53, "RSA_PKCS1_SSL", "rsa pkcs1 ssl"},
    {54, "RSA_X931", "rsa x931"},
    {55, "DSA", "dsa"},
    {56, "SHA1_DSA", "sha1 dsa"},
    {57, "SHA1_RSA", "sha1 rsa"},
    {58, "SHA1_RSA_RAW", "sha1 rsa raw"},
    {59, "SHA224_RSA", "sha224 rsa"},
    {60, "SHA256_RSA", "sha256 rsa"},
    {61, "SHA384_RSA", "sha384 rsa"},
    {62, "SHA512_RSA", "sha512 rsa"},
    {63, "SHA1_RSA_X931", "sha1 rsa x931"},
    {65, "SHA256_RSA_X931", "sha256 rsa x931"},
    {66, "SHA384_RSA_X931", "sha384 rsa x931"},
    {67, "SHA512_RSA_X931", "sha512 rsa x931"},
    {68, "MD2_RSA", "md2 rsa"},
    {69, "MD5_RSA", "md5 rsa"},
    {4096, "SIGNATURE_TYPE_NONE", "signature type none"},
    {4097, "SIGNATURE_TYPE_DER", "signature type der"},
    {4099, "KE_DH", "ke dh"},
    {4100, "RSA_KEY_GENERATION", "rsa key generation"},
    {4101, "RSA_KEY_GENERATION_X931", "rsa key generation x931"},
    {4112, "RSA_KEY_GENERATION_VENDOR", "rsa key generation vendor"},
    {4155, "RSA_KEY_GENERATION_FIPS186_3", "rsa key generation fips186 3"},
    {4102, "DSA_KEY_GENERATION", "dsa key generation"},
    {4103, "DSA_PARAMETER_GENERATION", "dsa parameter generation"},
    {4104, "DSA_FIPS186_2_PARAMETER_GENERATION", "dsa fips186 2 parameter generation"},
    {4106, "DSA_FIPS186_3_PARAMETER_GENERATION", "dsa fips186 3 parameter generation"},
    {4107, "DH_PARAMETER_GENERATION", "dh parameter generation"},
    {4108, "DH_KEY_GENERATION", "dh key generation"},
    {4109, "PBE-MD2-DES", "pbe md2 des"},
    {4110, "PBE-MD2-RC2-64", "pbe md2 rc2 64"},
    {4111, "PBE-MD5-DES", "pbe md5 des"},
    {4113, "PBE-MD5-RC2-64", "pbe md5 rc2 64"},
    {4114, "PBE-SHA1-DES", "pbe sha1 des"},
    {4115, "PBE-SHA1-RC2-64", "pbe sha1 rc2 64"},
    {4116, "PBE-SHA1-RC4-128", "pbe sha1 rc4 128"},
    {4117, "PBE-SHA1-RC4-128", "pbe sha1 rc4 128"},
    {4118, "PBE-SHA1-RC4-40", "pbe sha1 rc4 40"},
    {4119, "PBE-SHA1-RC4-40", "pbe sha1 rc4 40"},
    {4120, "PBE-SHA1-3DES", "pbe sha1 3des"},
    {4121, "PBE-SHA1-2DES", "pbe sha1 2des"},
    {4122, "PBE-SHA1-RC2-128", "pbe sha1 rc2 128"},
    {4123, "PBE-SHA1-RC2-40", "pbe sha1 rc2 40"},
    {4124, "EC_PARAMETER_GENERATION", "ec parameter generation"},
    {4125, "EC_KEY_GENERATION", "ec key generation"},
    {4126, "ECDSA", "ecdsa"},
    {4127, "SHA1_ECDSA", "sha1 ecdsa"},
    {4128, "SHA224_ECDSA", "sha224 ecdsa"},
    {4129, "SHA256_ECDSA", "sha256 ecdsa"},
    {4130, "SHA384_ECDSA", "sha384 ecdsa"},
    {4132, "SHA512_ECDSA", "sha512 ecdsa"},
    {4133, "ECAES", "ecaes"},
    {4134, "KE_ECDH", "ke ecdh"},
    {4135, "KE_ECDHC", "ke ecdhc"},
    {4136, "RANDOM_EC", "random ec"},
    {4137, "RANDOM_EC_MODQ", "random ec modq"},
    {4138, "RANDOM_MD5", "random md5"},
    {4139, "ECIES_AES_128_HMAC_SHA256", "ecies aes 128 hmac sha256"},
    {4141, "ECIES_AES_192_HMAC_SHA384", "ecies aes 192 hmac sha384"},
    {4142, "ECIES_AES_256_HMAC_SHA512", "ecies aes 256 hmac sha512"},
    {4143, "ECIES_3DES_EDE_HMAC_SHA224", "ecies 3des ede hmac sha224"},
    {4144, "ECIES_XOR_HMAC_SHA1", "ecies xor hmac sha1"},
    {4145, "RANDOM_HMAC_SHA1", "random hmac sha1"},
    {4146, "RANDOM_HMAC_SHA224", "random hmac sha224"},
    {4158, "RANDOM_HMAC_SHA256", "random hmac sha256"},
    {4147, "RANDOM_HMAC_SHA384", "random hmac sha384"},
    {4148, "RANDOM_HMAC_SHA512", "random hmac sha512"},
    {4149, "RSA_OAEP", "rsa oaep"},
    {4150, "RSA_PSS", "rsa pss"},
    {4151, "SHA256_RSA_PSS", "sha256 rsa pss"},
    {4152, "RSA_PSS_SHA1", "rsa pss sha1"},
    {4153, "SHA1_RSA_PSS", "sha1 rsa pss"},
    {4154, "RSA_PSS_SHA384", "rsa pss sha384"},
    {4156, "SHA384_RSA_PSS", "sha384 rsa pss"},
    {4157, "RSA_PSS_SHA512", "rsa pss sha512"},
    {4159, "SHA512_RSA_PSS", "sha512 rsa pss"},
    {4160, "RSA_PSS_SHA224", "rsa pss sha224"},
    {4161, "SHA224_RSA_PSS", "sha224 rsa pss"},
    {4162, "RANDOM_HASH_DF", "random hash df"},
    {4163, "PBKDF1_MD2", "pbkdf1 md2"},
    {4164, "PBKDF1_MD5", "pbkdf1 md5"},
    {4165, "PBKDF1_SHA1", "pbkdf1 sha1"},
    {4140, "PBKDF2_HMAC_SHA1", "pbkdf2 hmac sha1"},
    {4166, "PBKDF2_HMAC_SHA224", "pbkdf2 hmac sha224"},
    {4167, "PBKDF2_HMAC_SHA256", "pbkdf2 hmac sha256"},
    {4168, "PBKDF2_HMAC_SHA384", "pbkdf2 hmac sha384"},
    {4169, "PBKDF2_HMAC_SHA512", "pbkdf2 hmac sha512"},
    {4170, "PBES2", "pbes2"},
    {4171, "FIPS140_INTEGRITY", "fips140 integrity"},
    {4172, "KDF_X963_SHA1", "kdf x963 sha1"},
    {4173, "KDF_X963_SHA256", "kdf x963 sha256"},
    {4174, "KDF_X963_SHA384", "kdf x963 sha384"},
    {4175, "KDF_X963_SHA512", "kdf x963 sha512"},
    {4176, "KDF_X963_SHA224", "kdf x963 sha224"},
};

// Adding or dropping a row stops the build until this number is changed too, so an accidental edit
// to the long list can't slip through.
static_assert(sizeof name_table / sizeof name_table[0] == 180, "the name table has 180 rows");

// Runs at compile time over the whole table and yields false at the first bad name. It walks the
// characters by hand because std::strlen is not a constexpr function in standard C++. A null
// short_name would also stop the build, since reading through it is not a constant expression.
constexpr bool names_are_short_plain_ascii() {
  for (const name_row& row : name_table) {
    uint32_t n = 0;
    // Counts the characters up to the terminator and refuses control characters, spaces and bytes
    // above '~'. Both comparisons are needed whatever the sign of char: a byte such as 0xE9 is
    // negative and fails the first test where char is signed, and fails the second where it is
    // unsigned.
    for (; row.short_name[n]; ++n)
      if (row.short_name[n] <= ' ' || row.short_name[n] > '~') return false;
    // The limit includes the terminating zero byte: a name of KIT_ALG_NAME_LIMIT - 1 characters
    // still passes and one of KIT_ALG_NAME_LIMIT does not. Refusing n == 0 keeps empty names out,
    // so an empty string passed to the lookup matches no row.
    if (n == 0 || n >= KIT_ALG_NAME_LIMIT) return false;
  }
  return true;
}
static_assert(names_are_short_plain_ascii(), "callers narrow names into KIT_ALG_NAME_LIMIT bytes of ASCII");

}  // namespace

// Exact, case-sensitive lookup by a walk from the first row. With a repeated name the earlier row
// decides: "AES_128_GCM" yields 148, not 151, and "PBE-SHA1-RC4-40" yields 4118, not 4119.
// Reordering such rows would change the answer. The id is written on success alone; on an error
// the caller's variable keeps its old value.
kit_result kit_alg_id_from_name(const char* name, int32_t* id) {
  KIT_SEAM("alg_id_from_name", kit_internal::no_algorithm);
  if (!name || !id) return KIT_ERR_NULL_ARGUMENT;
  for (const name_row& row : name_table) {
    // Comparing the first characters spares a strcmp call for rows that can't match and doesn't
    // change the result. Reading name[0] is valid even for an empty string, where it is the
    // terminator.
    if (row.short_name[0] == name[0] && std::strcmp(row.short_name, name) == 0) {
      // The placeholder row can be found by its name, but its id names no algorithm, so asking for
      // it gives the same error as a name that is not in the table. Returning KIT_OK here would
      // make callers take KIT_ALG_UNKNOWN for a usable id.
      if (row.id == KIT_ALG_UNKNOWN) return KIT_ERR_UNKNOWN_NAME;
      *id = row.id;
      // Stopping at the first match is what lets the earlier of two equal names win.
      return KIT_OK;
    }
  }
  // Reached when no row matched, which includes the empty string and names that differ in case
  // alone.
  return KIT_ERR_UNKNOWN_NAME;
}
