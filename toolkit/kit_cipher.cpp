// Secret keys and the AES-256 cipher objects (ECB, CBC, CFB128).
#include <climits>

#include "toolkit/kit_internal.h"

using namespace kit_internal;

namespace {

enum cipher_variant { variant_ecb, variant_cbc, variant_cfb };

constexpr uint32_t aes_256_key_length = 32;
constexpr uint32_t aes_iv_length = 16;

struct cipher_object : kit_object {
  enum class state { idle, encrypting, decrypting, finished };
  const EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* ctx = nullptr;
  uint32_t block_size = 0;
  bool needs_iv = true;
  bool padding = true;
  // Whether padding was ever turned off in ctx. EVP starts with it on, and
  // setting it goes through the provider's parameter look-up: a context
  // that never had it off is left alone.
  bool evp_padding_off = false;
  // The key (by serial) and direction ctx was last keyed with; 0 until the
  // first init after the object was made or cleared. A keyed ctx holds the
  // cipher and the provider's context: a later init passes no cipher, which
  // keeps that context instead of freeing it and making a new one, and one
  // with the same key and direction sets only the chaining value, skipping
  // the key schedule and the provider's length queries.
  uint64_t keyed_serial = 0;
  bool keyed_enc = false;
  state st = state::idle;
  bool fresh = false;  // initialised and nothing processed yet

  ~cipher_object() override { EVP_CIPHER_CTX_free(ctx); }

  kit_result set_info(uint32_t id, const void* value) override {
    if (id != KIT_INFO_PADDING) return KIT_ERR_NOT_SUPPORTED;
    int32_t on = *static_cast<const int32_t*>(value);
    if (on != 0 && on != 1) return KIT_ERR_BAD_PARAMETER;
    padding = on == 1;
    if (st == state::encrypting || st == state::decrypting) apply_padding();
    return KIT_OK;
  }
  void apply_padding() {
    if (padding && !evp_padding_off) return;
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    evp_padding_off = !padding;
  }
  // The provider's context, with the key schedule in it, is wiped and
  // freed; EVP starts the next init afresh, padding on.
  void clear() {
    EVP_CIPHER_CTX_reset(ctx);
    evp_padding_off = false;
    keyed_serial = 0;
    st = state::idle;
    fresh = false;
  }
  kit_result get_info(uint32_t id, void* value) override {
    if (id != KIT_INFO_BLOCK_SIZE) return KIT_ERR_NOT_SUPPORTED;
    *static_cast<uint32_t*>(value) = block_size;
    return KIT_OK;
  }

  // Runs input through the cipher in pieces that fit OpenSSL's int lengths.
  bool update(const uint8_t* in, size_t n, uint8_t* out, size_t* written) {
    *written = 0;
    while (n > 0) {
      int piece = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
      int got = 0;
      if (EVP_CipherUpdate(ctx, out + *written, &got, in, piece) != 1) return false;
      *written += static_cast<size_t>(got);
      in += piece;
      n -= static_cast<size_t>(piece);
    }
    return true;
  }
  bool final(uint8_t* out, size_t* written) {
    int got = 0;
    if (EVP_CipherFinal_ex(ctx, out, &got) != 1) return false;
    *written = static_cast<size_t>(got);
    return true;
  }
};

kit_object* create_cipher(const kit_method& method, uint32_t, kit_result* result) {
  const module_state* m = module();
  if (!m) {
    *result = KIT_ERR_FAILED;
    return nullptr;
  }
  auto object = std::make_unique<cipher_object>();
  switch (method.variant) {
    case variant_ecb: object->cipher = m->aes_256_ecb; object->needs_iv = false; break;
    case variant_cbc: object->cipher = m->aes_256_cbc; break;
    default: object->cipher = m->aes_256_cfb; break;
  }
  object->ctx = EVP_CIPHER_CTX_new();
  if (!object->ctx) {
    *result = KIT_ERR_NO_MEMORY;
    return nullptr;
  }
  object->block_size = static_cast<uint32_t>(EVP_CIPHER_get_block_size(object->cipher));
  return object.release();
}

const kit_method aes_256_cbc_method{KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_CBC, variant_cbc, create_cipher};
const kit_method aes_256_cfb_method{KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_CFB, variant_cfb, create_cipher};
const kit_method aes_256_ecb_method{KIT_CR_TYPE_CIPHER, KIT_ALG_AES_256_ECB, variant_ecb, create_cipher};

int32_t algorithm_of(const kit_object* o) { return o ? o->algorithm : no_algorithm; }

// The object as a cipher, or null. Every object kit_cr_new makes with the
// cipher type is one: the tag answers what dynamic_cast would, without its
// walk over the type information, several times in every call.
cipher_object* as_cipher(kit_object* o) {
  return o && o->type == KIT_CR_TYPE_CIPHER ? static_cast<cipher_object*>(o) : nullptr;
}

kit_result cipher_init(const char* operation, kit_object* object, const kit_skey* key, const kit_item* iv, bool enc) {
  KIT_SEAM(operation, algorithm_of(object));
  if (!object || !key) return KIT_ERR_NULL_ARGUMENT;
  auto* c = as_cipher(object);
  if (!c) return KIT_ERR_WRONG_OBJECT;
  if (key->bytes.size() != aes_256_key_length) return KIT_ERR_BAD_KEY_LENGTH;
  const uint8_t* chaining = nullptr;
  if (c->needs_iv) {
    if (!iv || !iv->data) return KIT_ERR_NULL_ARGUMENT;
    if (iv->length < aes_iv_length) return KIT_ERR_BAD_IV_LENGTH;
    chaining = iv->data;  // the first 16 bytes
  }
  err_scope errors;
  c->st = cipher_object::state::idle;
  const bool has_cipher = c->keyed_serial != 0;
  const bool same_key = c->keyed_serial == key->serial && c->keyed_enc == enc;
  if (EVP_CipherInit_ex2(c->ctx, has_cipher ? nullptr : c->cipher, same_key ? nullptr : key->bytes.data(), chaining,
                         enc ? 1 : 0, nullptr) != 1) {
    c->clear();  // the next init starts from nothing
    return KIT_ERR_FAILED;
  }
  c->keyed_serial = key->serial;
  c->keyed_enc = enc;
  c->apply_padding();
  c->st = enc ? cipher_object::state::encrypting : cipher_object::state::decrypting;
  c->fresh = true;
  return KIT_OK;
}

// The cipher object of a data call, initialised for its direction; a
// non-zero result names what is wrong with the call.
kit_result data_call_cipher(kit_object* object, const uint8_t* in, const uint8_t* out, const uint32_t* length,
                            bool enc, cipher_object*& c) {
  if (!object || !in || !out || !length) return KIT_ERR_NULL_ARGUMENT;
  c = as_cipher(object);
  if (!c) return KIT_ERR_WRONG_OBJECT;
  const auto wanted = enc ? cipher_object::state::encrypting : cipher_object::state::decrypting;
  return c->st == wanted ? KIT_OK : KIT_ERR_BAD_STATE;
}

kit_result cipher_oneshot(const char* operation, kit_object* object, const uint8_t* in, uint32_t in_length,
                          uint8_t* out, uint32_t* length, bool enc) {
  KIT_SEAM(operation, algorithm_of(object));
  cipher_object* c = nullptr;
  if (const kit_result r = data_call_cipher(object, in, out, length, enc, c)) return r;
  if (!c->fresh) return KIT_ERR_BAD_STATE;
  if (in_length == 0) return KIT_ERR_ZERO_LENGTH;
  const uint64_t bs = c->block_size;
  const bool blocks = bs > 1;
  const bool padded = blocks && c->padding;
  if (blocks && !padded && in_length % bs != 0) return KIT_ERR_BAD_INPUT_LENGTH;
  if (blocks && !enc && in_length % bs != 0) return KIT_ERR_BAD_INPUT_LENGTH;
  const uint64_t room = *length;

  return guarded([&]() -> kit_result {
    err_scope errors;
    if (enc) {
      const uint64_t need = padded ? (in_length / bs + 1) * bs : in_length;
      if (need > room) return KIT_ERR_OUTPUT_ROOM;
      c->fresh = false;
      c->st = cipher_object::state::finished;
      size_t a = 0, b = 0;
      if (!c->update(in, in_length, out, &a) || !c->final(out + a, &b)) {
        OPENSSL_cleanse(out, static_cast<size_t>(need));
        return KIT_ERR_FAILED;
      }
      *length = static_cast<uint32_t>(a + b);
      KIT_CORRUPT(out, a + b);
      return KIT_OK;
    }
    // Decryption: the plaintext is at most in_length bytes; work in a
    // scratch block when the room is smaller, so that nothing is written
    // before the result is known to fit.
    c->fresh = false;
    c->st = cipher_object::state::finished;
    const bool direct = room >= in_length;
    secure_bytes scratch(direct ? 0 : in_length + bs);
    uint8_t* target = direct ? out : scratch.data();
    size_t a = 0, b = 0;
    if (!c->update(in, in_length, target, &a) || !c->final(target + a, &b)) {
      if (direct) OPENSSL_cleanse(out, in_length);
      return padded ? KIT_ERR_BAD_PADDING : KIT_ERR_FAILED;
    }
    const size_t n = a + b;
    if (!direct) {
      if (n > room) return KIT_ERR_OUTPUT_ROOM;
      std::memcpy(out, scratch.data(), n);
    } else if (n < in_length) {
      OPENSSL_cleanse(out + n, in_length - n);  // padding bytes
    }
    *length = static_cast<uint32_t>(n);
    KIT_CORRUPT(out, n);
    return KIT_OK;
  });
}

kit_result cipher_update(const char* operation, kit_object* object, const uint8_t* in, uint32_t in_length,
                         uint8_t* out, uint32_t* length, bool enc) {
  KIT_SEAM(operation, algorithm_of(object));
  cipher_object* c = nullptr;
  if (const kit_result r = data_call_cipher(object, in, out, length, enc, c)) return r;
  return guarded([&]() -> kit_result {
    err_scope errors;
    // OpenSSL holds back partial (and, decrypting with padding, final)
    // blocks: the output of one call is at most the input plus one block.
    secure_bytes scratch(static_cast<size_t>(in_length) + 2 * c->block_size);
    size_t n = 0;
    c->fresh = false;
    if (!c->update(in, in_length, scratch.data(), &n)) {
      c->st = cipher_object::state::finished;
      return KIT_ERR_FAILED;
    }
    if (n > *length) {
      // The stream has moved on without its output: the object needs a new init.
      c->st = cipher_object::state::finished;
      return KIT_ERR_OUTPUT_ROOM;
    }
    std::memcpy(out, scratch.data(), n);
    *length = static_cast<uint32_t>(n);
    KIT_CORRUPT(out, n);
    return KIT_OK;
  });
}

}  // namespace

const kit_method* kit_method_aes_256_cbc(void) { return &aes_256_cbc_method; }
const kit_method* kit_method_aes_256_cfb(void) { return &aes_256_cfb_method; }
const kit_method* kit_method_aes_256_ecb(void) { return &aes_256_ecb_method; }

kit_result kit_skey_new(kit_lib_ctx* lib, uint32_t type, const kit_item* key, kit_skey** out) {
  if (out) *out = nullptr;
  KIT_SEAM("skey_new", no_algorithm);
  if (!lib || !key || !key->data || !out) return KIT_ERR_NULL_ARGUMENT;
  if (type != KIT_SKEY_TYPE_BYTES) return KIT_ERR_NOT_SUPPORTED;
  return guarded([&] {
    auto k = std::make_unique<kit_skey>(lib->core);
    k->bytes.assign(key->data, key->length);
    *out = k.release();
    return KIT_OK;
  });
}

kit_result kit_skey_free(kit_skey* key) {
  KIT_SEAM("skey_free", no_algorithm);
  delete key;
  return KIT_OK;
}

kit_result kit_cipher_encrypt_init(kit_object* cipher, const kit_skey* key, const kit_item* iv) {
  return cipher_init("cipher_encrypt_init", cipher, key, iv, true);
}
kit_result kit_cipher_decrypt_init(kit_object* cipher, const kit_skey* key, const kit_item* iv) {
  return cipher_init("cipher_decrypt_init", cipher, key, iv, false);
}
kit_result kit_cipher_clear(kit_object* cipher) {
  KIT_SEAM("cipher_clear", algorithm_of(cipher));
  if (!cipher) return KIT_ERR_NULL_ARGUMENT;
  auto* c = as_cipher(cipher);
  if (!c) return KIT_ERR_WRONG_OBJECT;
  c->clear();
  return KIT_OK;
}
kit_result kit_cipher_encrypt(kit_object* cipher, const uint8_t* in, uint32_t in_length, uint8_t* out,
                              uint32_t* length) {
  return cipher_oneshot("cipher_encrypt", cipher, in, in_length, out, length, true);
}
kit_result kit_cipher_decrypt(kit_object* cipher, const uint8_t* in, uint32_t in_length, uint8_t* out,
                              uint32_t* length) {
  return cipher_oneshot("cipher_decrypt", cipher, in, in_length, out, length, false);
}
kit_result kit_cipher_encrypt_update(kit_object* cipher, const uint8_t* in, uint32_t in_length, uint8_t* out,
                                     uint32_t* length) {
  return cipher_update("cipher_encrypt_update", cipher, in, in_length, out, length, true);
}
kit_result kit_cipher_decrypt_update(kit_object* cipher, const uint8_t* in, uint32_t in_length, uint8_t* out,
                                     uint32_t* length) {
  return cipher_update("cipher_decrypt_update", cipher, in, in_length, out, length, false);
}
