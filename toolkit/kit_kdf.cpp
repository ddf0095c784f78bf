// PBKDF2 (PKCS#5 v2.0) with HMAC-SHA-1.
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "toolkit/kit_internal.h"

using namespace kit_internal;

namespace {

// Holds the inputs of one PBKDF2 derivation until kit_kdf_derive_key reads them. The setters may
// run in any order and a later value replaces an earlier one. Deriving changes nothing here, so a
// second call with the same inputs gives the same key. The two flags are needed because an empty
// password or salt is a valid input and size alone can't tell it from one that was never set.
struct kdf_object : kit_object {
  secure_bytes password;
  secure_bytes salt;
  bool has_password = false;
  bool has_salt = false;
  uint32_t iterations = 0;
  uint32_t key_length = 0;

  kit_result set_info(uint32_t id, const void* value) override {
    switch (id) {
      case KIT_INFO_KDF_PASSWORD:
      case KIT_INFO_KDF_SALT: {
        auto* item = static_cast<const kit_item*>(value);
        // Even an empty item needs a non-null pointer: length 0 with a valid pointer is stored and
        // counts as set.
        if (!item->data) return KIT_ERR_NULL_ARGUMENT;
        (id == KIT_INFO_KDF_PASSWORD ? password : salt).assign(item->data, item->length);
        (id == KIT_INFO_KDF_PASSWORD ? has_password : has_salt) = true;
        return KIT_OK;
      }
      case KIT_INFO_KDF_ITERATIONS:
      case KIT_INFO_KDF_KEY_LENGTH: {
        uint32_t v = *static_cast<const uint32_t*>(value);
        // Zero marks an unset count or length in the derive call, so it can't be accepted as a
        // value.
        if (v == 0) return KIT_ERR_BAD_PARAMETER;
        (id == KIT_INFO_KDF_ITERATIONS ? iterations : key_length) = v;
        return KIT_OK;
      }
      default:
        return KIT_ERR_NOT_SUPPORTED;
    }
  }
};

kit_object* create_kdf(const kit_method&, uint32_t, kit_result*) { return new kdf_object; }

const kit_method pbkdf2_method{KIT_CR_TYPE_KDF, KIT_ALG_PBKDF2_HMAC_SHA1, 0, create_kdf};

}  // namespace

const kit_method* kit_method_pbkdf2_hmac_sha1(void) { return &pbkdf2_method; }

// Writes exactly key_length bytes to out, which the caller must have sized to match, as no buffer
// length is passed.
kit_result kit_kdf_derive_key(kit_object* kdf, uint8_t* out) {
  KIT_SEAM("kdf_derive_key", kdf ? kdf->algorithm : no_algorithm);
  if (!kdf || !out) return KIT_ERR_NULL_ARGUMENT;
  auto* k = dynamic_cast<kdf_object*>(kdf);
  if (!k) return KIT_ERR_WRONG_OBJECT;
  if (!k->has_password || !k->has_salt || !k->iterations || !k->key_length) return KIT_ERR_BAD_STATE;
  const module_state* m = module();
  if (!m) return KIT_ERR_FAILED;
  err_scope errors;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(m->pbkdf2);
  if (!ctx) return KIT_ERR_NO_MEMORY;
  static uint8_t empty = 0;  // OpenSSL wants a pointer even for zero bytes
  uint64_t iterations = k->iterations;
  int pkcs5 = 1;  // plain PKCS#5: no SP 800-132 lower bounds on salt, count or length
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, k->password.empty() ? &empty : k->password.data(),
                                        k->password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, k->salt.empty() ? &empty : k->salt.data(),
                                        k->salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA1"), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_PROPERTIES, const_cast<char*>(default_properties), 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(ctx, out, k->key_length, params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) {
    // A failed derivation may have written part of the key, so the whole output is wiped.
    OPENSSL_cleanse(out, k->key_length);
    return KIT_ERR_FAILED;
  }
  KIT_CORRUPT(out, k->key_length);
  return KIT_OK;
}
