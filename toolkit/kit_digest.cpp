// Digest objects (SHA-1, SHA-256) and HMAC objects.
#include <openssl/core_names.h>
#include <openssl/params.h>

#include "toolkit/kit_internal.h"

using namespace kit_internal;

namespace {

// Shared by the digest and MAC methods: the same variant selects an EVP_MD for a digest object and
// a digest name for a MAC object.
enum digest_variant { variant_sha1, variant_sha256 };

int32_t algorithm_of(const kit_object* o) { return o ? o->algorithm : no_algorithm; }

// The object owns ctx, while md is borrowed from the module state and not freed here. started is
// true from a successful init until final; update and final are refused outside that span.
struct digest_object : kit_object {
  const EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;
  bool started = false;
  ~digest_object() override { EVP_MD_CTX_free(ctx); }
};

kit_object* create_digest(const kit_method& method, uint32_t, kit_result* result) {
  const module_state* m = module();
  if (!m) {
    *result = KIT_ERR_FAILED;
    return nullptr;
  }
  // Held by a unique_ptr until the end, so a failed context allocation destroys the half-built
  // object; its destructor then frees a null ctx, which OpenSSL permits.
  auto object = std::make_unique<digest_object>();
  object->md = method.variant == variant_sha1 ? m->sha1 : m->sha256;
  object->ctx = EVP_MD_CTX_new();
  if (!object->ctx) {
    *result = KIT_ERR_NO_MEMORY;
    return nullptr;
  }
  return object.release();
}

// Follows the same started rule as digest_object. The digest is kept by name because the EVP_MAC
// interface takes it as a string parameter at init.
struct mac_object : kit_object {
  const char* digest_name = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  bool started = false;
  ~mac_object() override { EVP_MAC_CTX_free(ctx); }
};

kit_object* create_mac(const kit_method& method, uint32_t, kit_result* result) {
  const module_state* m = module();
  if (!m) {
    *result = KIT_ERR_FAILED;
    return nullptr;
  }
  auto object = std::make_unique<mac_object>();
  object->digest_name = method.variant == variant_sha1 ? "SHA1" : "SHA256";
  // The context is bound to HMAC here but has no digest or key yet; kit_mac_init supplies both.
  object->ctx = EVP_MAC_CTX_new(m->hmac);
  if (!object->ctx) {
    *result = KIT_ERR_NO_MEMORY;
    return nullptr;
  }
  return object.release();
}

// The type and algorithm in these records must equal those of the algorithm-list entry that
// returns them, or kit_cr_new rejects the list.
const kit_method sha1_method{KIT_CR_TYPE_DIGEST, KIT_ALG_SHA1, variant_sha1, create_digest};
const kit_method sha256_method{KIT_CR_TYPE_DIGEST, KIT_ALG_SHA256, variant_sha256, create_digest};
const kit_method hmac_sha1_method{KIT_CR_TYPE_MAC, KIT_ALG_HMAC_SHA1, variant_sha1, create_mac};
const kit_method hmac_sha256_method{KIT_CR_TYPE_MAC, KIT_ALG_HMAC_SHA256, variant_sha256, create_mac};

}  // namespace

const kit_method* kit_method_sha1(void) { return &sha1_method; }
const kit_method* kit_method_sha256(void) { return &sha256_method; }
const kit_method* kit_method_hmac_sha1(void) { return &hmac_sha1_method; }
const kit_method* kit_method_hmac_sha256(void) { return &hmac_sha256_method; }

kit_result kit_digest_init(kit_object* digest) {
  KIT_SEAM("digest_init", algorithm_of(digest));
  if (!digest) return KIT_ERR_NULL_ARGUMENT;
  // Digest and MAC objects share the kit_object handle type, so the cast is what turns a MAC
  // object passed here into KIT_ERR_WRONG_OBJECT.
  auto* d = dynamic_cast<digest_object*>(digest);
  if (!d) return KIT_ERR_WRONG_OBJECT;
  err_scope errors;
  // Init may be called at any time: in mid-stream it drops the data hashed so far and starts over.
  // If it fails, started becomes false and later updates give KIT_ERR_BAD_STATE.
  d->started = EVP_DigestInit_ex2(d->ctx, d->md, nullptr) == 1;
  return d->started ? KIT_OK : KIT_ERR_FAILED;
}

kit_result kit_digest_update(kit_object* digest, const uint8_t* data, uint32_t length) {
  KIT_SEAM("digest_update", algorithm_of(digest));
  // A null data pointer is an error even when length is 0.
  if (!digest || !data) return KIT_ERR_NULL_ARGUMENT;
  auto* d = dynamic_cast<digest_object*>(digest);
  if (!d) return KIT_ERR_WRONG_OBJECT;
  if (!d->started) return KIT_ERR_BAD_STATE;
  err_scope errors;
  return EVP_DigestUpdate(d->ctx, data, length) == 1 ? KIT_OK : KIT_ERR_FAILED;
}

kit_result kit_digest_final(kit_object* digest, uint8_t* out, uint32_t* length) {
  KIT_SEAM("digest_final", algorithm_of(digest));
  if (!digest || !out || !length) return KIT_ERR_NULL_ARGUMENT;
  auto* d = dynamic_cast<digest_object*>(digest);
  if (!d) return KIT_ERR_WRONG_OBJECT;
  if (!d->started) return KIT_ERR_BAD_STATE;
  err_scope errors;
  unsigned int n = 0;
  // Cleared before the result is known, so a failed final also needs a new init.
  d->started = false;
  if (EVP_DigestFinal_ex(d->ctx, out, &n) != 1) return KIT_ERR_FAILED;
  *length = n;
  KIT_CORRUPT(out, n);
  return KIT_OK;
}

kit_result kit_mac_init(kit_object* mac, const kit_skey* key) {
  KIT_SEAM("mac_init", algorithm_of(mac));
  if (!mac || !key) return KIT_ERR_NULL_ARGUMENT;
  auto* m = dynamic_cast<mac_object*>(mac);
  if (!m) return KIT_ERR_WRONG_OBJECT;
  err_scope errors;
  // Rebuilt for every init, since the digest choice reaches the context only this way. A size of 0
  // makes OpenSSL measure the string itself, and the const_cast is there because the constructor
  // takes a plain char pointer.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(m->digest_name), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_PROPERTIES, const_cast<char*>(default_properties), 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key is a key of zero bytes; OpenSSL wants a non-null pointer for it.
  static const uint8_t empty = 0;
  const uint8_t* k = key->bytes.empty() ? &empty : key->bytes.data();
  // As with digests, a new init abandons any MAC in progress, and a failed one leaves the object
  // unstarted.
  m->started = EVP_MAC_init(m->ctx, k, key->bytes.size(), params) == 1;
  return m->started ? KIT_OK : KIT_ERR_FAILED;
}

kit_result kit_mac_update(kit_object* mac, const uint8_t* data, uint32_t length) {
  KIT_SEAM("mac_update", algorithm_of(mac));
  if (!mac || !data) return KIT_ERR_NULL_ARGUMENT;
  auto* m = dynamic_cast<mac_object*>(mac);
  if (!m) return KIT_ERR_WRONG_OBJECT;
  if (!m->started) return KIT_ERR_BAD_STATE;
  err_scope errors;
  return EVP_MAC_update(m->ctx, data, length) == 1 ? KIT_OK : KIT_ERR_FAILED;
}

// On entry *length is the room in out; on success it becomes the number of bytes written.
kit_result kit_mac_final(kit_object* mac, uint8_t* out, uint32_t* length) {
  KIT_SEAM("mac_final", algorithm_of(mac));
  if (!mac || !out || !length) return KIT_ERR_NULL_ARGUMENT;
  auto* m = dynamic_cast<mac_object*>(mac);
  if (!m) return KIT_ERR_WRONG_OBJECT;
  if (!m->started) return KIT_ERR_BAD_STATE;
  err_scope errors;
  // The room is checked while started is still true, so a short buffer does not end the
  // computation. For HMAC-SHA-256 with *length at 20, need is 32: the call returns
  // KIT_ERR_OUTPUT_ROOM, *length stays 20, and the caller can call again with a larger buffer.
  const size_t need = EVP_MAC_CTX_get_mac_size(m->ctx);
  if (need > *length) return KIT_ERR_OUTPUT_ROOM;
  size_t n = 0;
  // From here on the MAC is used up, whether or not EVP_MAC_final succeeds.
  m->started = false;
  if (EVP_MAC_final(m->ctx, out, &n, *length) != 1) return KIT_ERR_FAILED;
  *length = static_cast<uint32_t>(n);
  KIT_CORRUPT(out, n);
  return KIT_OK;
}
