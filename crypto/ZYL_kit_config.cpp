/*
 * Supplies the constant tables from which the toolkit builds its contexts. A library context is
 * created from one of two resource lists, and that list's crypto row names the two functions that
 * hand out a method table and an algorithm list. The general and the key set run in parallel and
 * offer the same algorithms except for one key generator, which is dropped from the key list at
 * compile time. The tables have static storage, so the pointers handed out stay valid while the
 * program runs.
 */
#include "crypto/ZYL_kit_config.h"

#include <array>
#include <cstddef>

namespace {

// Two copies of the toolkit's standard crypto-context method table.
const kit_cr_method_table general_cr_method_table = kit_standard_cr_method_table;
const kit_cr_method_table key_cr_method_table = kit_standard_cr_method_table;

// The lists are handed out as bare pointers without a count, so this record is what marks their
// end.
constexpr kit_algorithm_entry end_of_list = {0, -1, 0xffffffffu, nullptr, nullptr};

// The first entry that serves a request wins, so the order matters: RSA
// requests (0x28, 0x50) always take the 0x78 rows.
constexpr std::array<kit_algorithm_entry, 16> general_algorithm_list = {{
    {KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_CBC, 0, kit_method_aes_256_cbc, nullptr},
    {KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_CFB, 0, kit_method_aes_256_cfb, nullptr},
    {KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_ECB, 0, kit_method_aes_256_ecb, nullptr},
    {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, 0, kit_method_sha1, nullptr},
    {KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256, 0, kit_method_sha256, nullptr},
    {KIT_CR_TYPE_MAC, KIT_ALG_HMAC_SHA1, 0x84, kit_method_hmac_sha1, nullptr},
    {KIT_CR_TYPE_MAC, KIT_ALG_HMAC_SHA256, 0x84, kit_method_hmac_sha256, nullptr},
    {KIT_CR_TYPE_KEYGEN, KIT_ALG_RSA_KEY_GENERATION_VENDOR, 0, kit_method_rsa_keygen_vendor, nullptr},
    {KIT_CR_TYPE_KEYGEN, KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, 0, kit_method_rsa_keygen_fips186_3, nullptr},
    {KIT_CR_TYPE_KDF, KIT_ALG_PBKDF2_HMAC_SHA1, 0, kit_method_pbkdf2_hmac_sha1, nullptr},
    {KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, 0x78, kit_method_rsa_pkcs1, nullptr},
    {KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1_RAW, 0x78, kit_method_rsa_raw, nullptr},
    {KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, 0x58, kit_method_rsa_pkcs1_private, nullptr},
    {KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1_RAW, 0x58, kit_method_rsa_raw_private, nullptr},
    {KIT_CR_TYPE_RANDOM, KIT_ALG_RANDOM_HMAC_SHA256, 0, kit_method_random_hmac_sha256, nullptr},
    end_of_list,
}};

// The same list without one algorithm's rows.
template <std::size_t N>
constexpr std::array<kit_algorithm_entry, N - 1> without(const std::array<kit_algorithm_entry, N>& list,
                                                         int32_t algorithm_id) {
  // The result is one entry shorter, so the id must occur exactly once in the list: 16 entries
  // become 15, with the end record last.
  std::array<kit_algorithm_entry, N - 1> out{};
  std::size_t n = 0;
  for (const kit_algorithm_entry& e : list)
    if (e.algorithm_id != algorithm_id && n < out.size()) out[n++] = e;
  return out;
}

// Key contexts offer no FIPS 186-3 key generation.
constexpr auto key_algorithm_list = without(general_algorithm_list, KIT_ALG_RSA_KEY_GENERATION_FIPS186_3);
// Catches a wrong number of matches. With no match the size limit cuts off the end record; with
// two, a blank record is left in the last place.
static_assert(key_algorithm_list.back().algorithm_id == -1, "the key list keeps its end record");

}  // namespace

// The header's extern declaration gives this const array external linkage; without it the array
// would be private to this source.
const kit_resource_entry general_resource_list[] = {
    {KIT_RESOURCE_LIBRARY, 0, 0, 0, nullptr, nullptr, kit_get_library_methods, nullptr},
    {KIT_RESOURCE_PKEY_METHODS, 0, KIT_PKEY_TYPE_RSA, 0, kit_rsa_key_methods_init, nullptr, kit_get_rsa_key_methods,
     nullptr},
    {KIT_RESOURCE_CR_METHODS, 0, 0, 0, nullptr, nullptr, ZYL_get_general_cr_methods, ZYL_get_general_algorithm_list},
    {KIT_RESOURCE_END, 0, 0, 1, nullptr, kit_library_release, nullptr, nullptr},
};

// Differs from the general list only in the two functions of the crypto row, so a change to
// another row usually belongs in both.
const kit_resource_entry key_resource_list[] = {
    {KIT_RESOURCE_LIBRARY, 0, 0, 0, nullptr, nullptr, kit_get_library_methods, nullptr},
    {KIT_RESOURCE_PKEY_METHODS, 0, KIT_PKEY_TYPE_RSA, 0, kit_rsa_key_methods_init, nullptr, kit_get_rsa_key_methods,
     nullptr},
    {KIT_RESOURCE_CR_METHODS, 0, 0, 0, nullptr, nullptr, ZYL_get_key_cr_methods, ZYL_get_key_algorithm_list},
    {KIT_RESOURCE_END, 0, 0, 1, nullptr, kit_library_release, nullptr, nullptr},
};

// The caller borrows the table and must not free it.
const kit_resource_entry* ZYL_get_general_resource_list() { return general_resource_list; }
const kit_resource_entry* ZYL_get_key_resource_list() { return key_resource_list; }
// The pointer loses its type here, so the compiler can't notice if the table's type stops matching
// what the toolkit reads.
const void* ZYL_get_general_cr_methods() { return &general_cr_method_table; }
const void* ZYL_get_key_cr_methods() { return &key_cr_method_table; }
// Points at the first of a run of entries that reaches to the end record.
const void* ZYL_get_general_algorithm_list() { return general_algorithm_list.data(); }
const void* ZYL_get_key_algorithm_list() { return key_algorithm_list.data(); }
