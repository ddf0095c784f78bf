// RSA: keys and their DER forms, key-pair generation and the asymmetric
// cipher objects (PKCS#1 v1.5 and raw RSA, one block per call).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iterator>

#include "toolkit/kit_internal.h"

using namespace kit_internal;

namespace {

// Lets the entry points name the algorithm in their seam line before the null check has run, so a
// null object must be accepted here.
int32_t algorithm_of(const kit_object* o) { return o ? o->algorithm : no_algorithm; }

// May be null; each caller in these functions tests it before using libctx.
const module_state* state() { return module(); }

// ---------------------------------------------------------------------------
// DER helpers.
struct tlv {
  // One DER element as read_tlv leaves it. For the bytes 30 82 01 0a the tag is 0x30, header is 4
  // (tag and length bytes), length is 266 and total() is 270.
  uint8_t tag = 0;
  size_t header = 0;
  size_t length = 0;
  size_t total() const { return header + length; }
};

// Reads only the tag and length and checks that the contents fit in `avail`; the contents
// themselves are not looked at. On false, t may be partly filled and must not be used.
bool read_tlv(const uint8_t* p, size_t avail, tlv& t) {
  if (avail < 2) return false;
  t.tag = p[0];
  if ((t.tag & 0x1f) == 0x1f) return false;  // high tag numbers: not in these forms
  uint8_t b = p[1];
  if (b < 0x80) {
    t.header = 2;
    t.length = b;
  } else {
    size_t n = b & 0x7f;
    // n == 0 is the indefinite length, which DER forbids. Up to 4 length bytes are taken, and all
    // of them must lie inside the input before the loop reads them.
    if (n == 0 || n > 4 || avail < 2 + n) return false;
    size_t len = 0;
    // Big-endian: 82 01 0a gives 1, then 1 << 8 | 0x0a = 266. Padded lengths such as 82 00 05 pass
    // here; minimal_length is what refuses them.
    for (size_t i = 0; i < n; ++i) len = len << 8 | p[2 + i];
    t.header = 2 + n;
    t.length = len;
  }
  // header is at most avail by now, so the subtraction can't wrap. Adding header and length
  // instead could overflow where size_t has 32 bits.
  return t.length <= avail - t.header;
}

// Like der_classify, but trailing bytes turn the answer into `other`. An empty input still gives
// `none`, as both lengths are 0.
der_form der_classify_whole(const uint8_t* data, size_t length) noexcept {
  size_t structure = 0;
  const der_form form = der_classify(data, length, &structure);
  return structure == length ? form : der_form::other;
}

// Keeps the i2d convention of the other encoders: a null *out makes OpenSSL allocate, and a result
// of 0 or less is a failure.
int i2d_pkcs8(const EVP_PKEY* k, unsigned char** out) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(k);
  if (!info) return -1;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, out);
  PKCS8_PRIV_KEY_INFO_free(info);  // clears the key octets it held
  return n;
}

// OpenSSL's encoder of one form.
int i2d_in_form(der_form form, const EVP_PKEY* k, unsigned char** out) {
  switch (form) {
    case der_form::pkcs1_private: return i2d_PrivateKey(k, out);
    case der_form::pkcs1_public: return i2d_PublicKey(k, out);
    case der_form::spki: return i2d_PUBKEY(k, out);
    case der_form::pkcs8: return i2d_pkcs8(k, out);
    // `none` and `other` have no encoder; encode() takes -1 for a failure.
    default: return -1;
  }
}

// Encodes a key in `form` into secure bytes, and only in that form: when
// its first encoder fails (a failed allocation will do), i2d_PrivateKey
// falls back to a PrivateKeyInfo.
bool encode(der_form form, const EVP_PKEY* key, secure_bytes& out) {
  // Null asks OpenSSL to allocate the buffer, which this function then owns and has to free.
  unsigned char* der = nullptr;
  const int n = i2d_in_form(form, key, &der);
  if (n <= 0 || !der) return false;
  // Classifying the encoder's own output is what catches the fallback: a PrivateKeyInfo comes back
  // as pkcs8, not pkcs1_private, and is refused.
  bool ok = der_classify_whole(der, static_cast<size_t>(n)) == form;
  // assign may throw on allocation. The exception is caught here so that the buffer below is still
  // wiped and freed.
  try {
    if (ok) out.assign(der, static_cast<size_t>(n));
  } catch (...) {
    ok = false;
  }
  // Wiped as well as freed, since the encoding may hold a private key.
  OPENSSL_clear_free(der, static_cast<size_t>(n));
  return ok;
}

// Asks the key for its private exponent: a public key has none to give, and a zero one counts as
// missing. The copy of d is wiped before it is freed.
bool has_private_part(const EVP_PKEY* key) {
  BIGNUM* d = nullptr;
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1 && d && !BN_is_zero(d);
  BN_clear_free(d);
  return ok;
}

// A length in its shortest form, as DER wants it.
bool minimal_length(const tlv& t) {
  // read_tlv gives a header of 2 only for lengths below 0x80, and nothing shorter exists.
  if (t.header == 2) return true;  // short form
  // Counts the bytes the length needs: 266 is 0x010a, so bytes becomes 2 and the header must be 4.
  size_t bytes = 1;
  for (size_t l = t.length >> 8; l; l >>= 8) ++bytes;
  // A length below 0x80 in long form, such as 81 7f, is refused because the short form would have
  // held it.
  return t.length >= 0x80 && t.header == 2 + bytes;
}

// The plain shape of a two-prime PKCS#1 key in DER: a SEQUENCE of exactly
// 9 (private, version 0) or 2 (public) non-negative INTEGERs in their
// shortest encoding, spanning the n bytes. Read straight into a key, it
// costs a fraction of the decoder framework's setup (about 20 us against
// 150 to 190 us for RSA-2048 here); every other input still goes through
// the decoder. Null when the input is not of that shape.
EVP_PKEY* pkcs1_from_integers(const uint8_t* p, size_t n, bool with_private) {
  // The order is that of the INTEGERs in a PKCS#1 private key, as the loop pairs names[i] with the
  // i-th element. The null entry marks the version, which is checked but not put into the key.
  static const char* const private_names[] = {
      nullptr,                        // version
      OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
      OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
      OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  static const char* const public_names[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E};
  const char* const* names = with_private ? private_names : public_names;
  const size_t count = with_private ? 9 : 2;
  const module_state* m = state();
  tlv outer;
  // total() must equal n, so nothing may follow the SEQUENCE. Any miss returns null before
  // something has been allocated.
  if (!m || !read_tlv(p, n, outer) || outer.tag != 0x30 || outer.total() != n || !minimal_length(outer))
    return nullptr;
  const uint8_t* q = p + outer.header;
  size_t left = outer.length;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // All null at first, so the cleanup loop can run over the nine slots even when parsing stopped
  // early or only two are in use.
  BIGNUM* numbers[9] = {};
  bool ok = bld != nullptr;
  for (size_t i = 0; ok && i < count; ++i) {
    tlv t;
    // The order matters: length > 0 has to hold before v[0] is read below, and a failed read_tlv
    // leaves t unusable.
    ok = read_tlv(q, left, t) && t.tag == 0x02 && minimal_length(t) && t.length > 0;
    const uint8_t* v = q + t.header;
    // Non-negative, without a superfluous leading zero byte.
    ok = ok && v[0] < 0x80 && !(t.length > 1 && v[0] == 0 && v[1] < 0x80);
    if (ok && !names[i]) ok = t.length == 1 && v[0] == 0;  // version 0: two primes
    if (ok && names[i]) {
      // Private numbers go to OpenSSL's secure heap when one is set up. The builder follows the
      // BIGNUM's kind, so the parameters made from it are placed there too.
      numbers[i] = with_private ? BN_secure_new() : BN_new();
      // The builder keeps a pointer to the BIGNUM and copies the number only in
      // OSSL_PARAM_BLD_to_param. That is why the numbers are not freed inside the loop.
      ok = numbers[i] && BN_bin2bn(v, static_cast<int>(t.length), numbers[i]) &&
           OSSL_PARAM_BLD_push_BN(bld, names[i], numbers[i]) == 1;
    }
    if (ok) {
      // Moves past the whole element; left can't wrap, because read_tlv checked that total() fits
      // in it.
      q += t.total();
      left -= t.total();
    }
  }
  ok = ok && left == 0;  // more primes (version 1) are the decoder's
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(m->libctx, "RSA", default_properties) : nullptr;
  EVP_PKEY* key = nullptr;
  // A null ctx stands for every earlier failure, since params and ctx are made only when the step
  // before succeeded.
  if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // Wipes as it frees, as these may be the primes and the private exponent; null slots are
  // skipped.
  for (BIGNUM* b : numbers) BN_clear_free(b);
  return key;
}

// Decodes exactly n bytes of a PKCS#1 form (the form was told apart by its tags).
EVP_PKEY* decode_pkcs1(const uint8_t* p, size_t n, int selection) {
  // Null from the quick path is no verdict on the key. It only means that the general decoder
  // below has to decide.
  if (EVP_PKEY* plain = pkcs1_from_integers(p, n, selection == EVP_PKEY_KEYPAIR)) return plain;
  const module_state* m = state();
  if (!m) return nullptr;
  EVP_PKEY* key = nullptr;
  // "type-specific" is OpenSSL's name for the key type's own structure, here PKCS#1, as opposed to
  // PKCS#8 or SubjectPublicKeyInfo.
  OSSL_DECODER_CTX* d = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", selection, m->libctx,
                                                      default_properties);
  if (!d) return nullptr;
  const unsigned char* q = p;
  size_t left = n;
  // The decoder moves q and lowers left; anything left over means it did not use exactly the n
  // bytes of the structure.
  const bool ok = OSSL_DECODER_from_data(d, &q, &left) == 1 && left == 0;
  OSSL_DECODER_CTX_free(d);
  // key can be set even though ok is false, for instance when bytes remain, so it is freed on this
  // path; freeing null is harmless.
  if (!ok || !key || !EVP_PKEY_is_a(key, "RSA")) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// Two outcomes set *out: a decoded PKCS#1 key with KIT_OK, and a key holding only raw PKCS#8 bytes
// with KIT_ERR_PKCS8_NOT_DECODED. A caller has to take ownership of the key in the second case
// too.
kit_result parse_private(kit_pkey_ctx* ctx, const uint8_t* data, size_t length, uint32_t* consumed, kit_pkey** out) {
  size_t n = 0;
  der_form form = der_classify(data, length, &n);
  if (form == der_form::pkcs8) {
    auto key = std::make_unique<kit_pkey>(ctx->lib.shared());
    // Only the n bytes of the structure are kept. kit_pkey_decode_pkcs8 turns them into a usable
    // key later.
    key->pkcs8.assign(data, n);
    // Tells the caller where the key ends, as bytes after the structure are allowed here. The cast
    // loses nothing: the caller that passes `consumed` has a 32-bit length, and n never exceeds
    // it.
    if (consumed) *consumed = static_cast<uint32_t>(n);
    *out = key.release();
    return KIT_ERR_PKCS8_NOT_DECODED;
  }
  if (form != der_form::pkcs1_private) return KIT_ERR_BAD_KEY;
  EVP_PKEY* p = decode_pkcs1(data, n, EVP_PKEY_KEYPAIR);
  // Decoding alone is not enough: the key must also yield a non-zero private exponent.
  if (!p || !has_private_part(p)) {
    EVP_PKEY_free(p);
    return KIT_ERR_BAD_KEY;
  }
  auto key = std::make_unique<kit_pkey>(ctx->lib.shared());
  key->set(p, true);
  if (consumed) *consumed = static_cast<uint32_t>(n);
  *out = key.release();
  return KIT_OK;
}

// A copy of a private key whose private exponent no longer matches its
// public half (test seam of key generation).
EVP_PKEY* mismatched_copy(const EVP_PKEY* key) {
  // Rebuilds the key from n, e and an altered d alone. The primes and CRT values are left out
  // because they would still belong to the true key and disagree with the new d.
  const module_state* m = state();
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  EVP_PKEY* out = nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  if (m && bld && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) &&
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) &&
      BN_add_word(d, 2) && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d) &&
      (params = OSSL_PARAM_BLD_to_param(bld)) &&
      (ctx = EVP_PKEY_CTX_new_from_name(m->libctx, "RSA", default_properties)) && EVP_PKEY_fromdata_init(ctx) == 1) {
    // n, e and d stay alive until after this point, as the builder only pointed to them while
    // params was being made.
    if (EVP_PKEY_fromdata(ctx, &out, EVP_PKEY_KEYPAIR, params) != 1) out = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  BN_clear_free(d);
  return out;
}

// ---------------------------------------------------------------------------
// Key-pair generation.
enum keygen_variant { variant_vendor, variant_fips186_3 };

// The three parameters come in through set_info, kit_keygen_init checks them and builds the
// context, and kit_keygen_generate uses it. They start at 0, which parameters_ok refuses, so each
// of them must be set before init.
struct keygen_object : kit_object {
  bool fips = false;
  uint32_t bits = 0;
  uint32_t exponent = 0;
  uint32_t primes = 0;
  // Owned here; each kit_keygen_init that gets past its checks replaces it.
  EVP_PKEY_CTX* pctx = nullptr;
  // True only from a successful kit_keygen_init until the next init or parameter change.
  bool ready = false;

  ~keygen_object() override { EVP_PKEY_CTX_free(pctx); }

  kit_result set_info(uint32_t id, const void* value) override {
    uint32_t v = *static_cast<const uint32_t*>(value);
    switch (id) {
      case KIT_INFO_KEYGEN_MODULUS_BITS: bits = v; break;
      case KIT_INFO_KEYGEN_PUBLIC_EXPONENT: exponent = v; break;
      case KIT_INFO_KEYGEN_PRIME_COUNT: primes = v; break;
      default: return KIT_ERR_NOT_SUPPORTED;
    }
    // The context was prepared with the old values, so generation stays closed until
    // kit_keygen_init runs again. Ranges are not checked here but at init, which lets the
    // parameters arrive in any order.
    ready = false;
    return KIT_OK;
  }

  bool parameters_ok() const {
    // Stricter than the other variant: exponent 3 with 1024 bits and two primes is refused here
    // but passes the line below.
    if (fips) return primes == 2 && exponent == 65537 && bits >= 2048 && bits <= 16384;
    // The exponent must be odd because it needs an inverse modulo a number that is even: 3 and
    // 65537 pass, 4 does not.
    return primes >= 2 && primes <= 5 && exponent >= 3 && (exponent & 1) && bits >= 512 && bits <= 16384;
  }
};

// Leaves the parameters at 0, so the new object can't generate until it has been set up; the
// variant decides which rules parameters_ok applies.
kit_object* create_keygen(const kit_method& method, uint32_t, kit_result*) {
  auto* o = new keygen_object;
  o->fips = method.variant == variant_fips186_3;
  return o;
}

// ---------------------------------------------------------------------------
// Asymmetric cipher objects.
enum asym_variant { variant_pkcs1, variant_raw, variant_pkcs1_private, variant_raw_private };

// asym_init binds a key and picks one of four operations; the encrypt and decrypt calls then run
// it block by block. encrypt and recover use the public half of the key, sign and decrypt the
// private one.
struct asym_object : kit_object {
  enum class op { none, encrypt, sign, decrypt, recover };
  // True selects RSA_NO_PADDING, false PKCS#1 v1.5 padding.
  bool raw = false;
  // The private half is used in both directions, whatever the key flags say.
  bool private_only = false;
  EVP_PKEY_CTX* pctx = nullptr;
  // Anything but none means that pctx and k belong together and are ready for use.
  op current = op::none;
  // Meaningful only while current is not none; asym_init makes sure it is at least 12.
  size_t k = 0;  // modulus length in bytes

  ~asym_object() override { EVP_PKEY_CTX_free(pctx); }

  kit_result get_info(uint32_t id, void* value) override {
    if (id != KIT_INFO_ASYM_BLOCK_SIZE) return KIT_ERR_NOT_SUPPORTED;
    // The block size is that of the key, so there is none to report before an init has succeeded.
    if (current == op::none) return KIT_ERR_BAD_STATE;
    *static_cast<uint32_t*>(value) = static_cast<uint32_t>(k);
    return KIT_OK;
  }
};

// Splits the variant into two independent switches: variant_raw_private, for example, sets both
// raw and private_only.
kit_object* create_asym(const kit_method& method, uint32_t, kit_result*) {
  auto* o = new asym_object;
  o->raw = method.variant == variant_raw || method.variant == variant_raw_private;
  o->private_only = method.variant == variant_pkcs1_private || method.variant == variant_raw_private;
  return o;
}

// Why a PKCS#1 v1.5 decryption failed, from what libcrypto queued: a block
// that does not unpad is KIT_ERR_BAD_PADDING, and only when every reason
// queued is one of the padding check's; anything else (a failed
// allocation, no reason at all) is the toolkit's own failure.
kit_result pkcs1_unpad_failure(call_errors& reported) noexcept {
  static const int padding_reasons[] = {
      RSA_R_PKCS_DECODING_ERROR,  RSA_R_PADDING_CHECK_FAILED,     RSA_R_BLOCK_TYPE_IS_NOT_01,
      RSA_R_BLOCK_TYPE_IS_NOT_02, RSA_R_BAD_FIXED_HEADER_DECRYPT, RSA_R_NULL_BEFORE_BLOCK_MISSING,
      RSA_R_BAD_PAD_BYTE_COUNT,   RSA_R_INVALID_PADDING,
  };
  // Room for 16 codes. The count may be larger than the array, which is why both the test and the
  // loop below bound it.
  unsigned long codes[16];
  const size_t n = reported.read(codes, std::size(codes));
  // Reasons beyond those kept can't be shown to be the padding check's.
  bool padding = n > 0 && n <= std::size(codes);
  // Remembers an allocation failure anywhere in the queue, so that it wins over the general
  // failure code.
  bool memory = false;
  for (size_t i = 0; i < std::min(n, std::size(codes)); ++i) {
    const int reason = ERR_GET_REASON(codes[i]);
    // The library is compared as well as the reason, because reason numbers are only unique within
    // one OpenSSL library.
    const bool unpadding = ERR_GET_LIB(codes[i]) == ERR_LIB_RSA &&
                           std::find(std::begin(padding_reasons), std::end(padding_reasons), reason) !=
                               std::end(padding_reasons);
    if (unpadding) continue;
    padding = false;
    memory = memory || reason == ERR_R_MALLOC_FAILURE;
  }
  // A queue with a padding reason and a failed allocation gives KIT_ERR_NO_MEMORY; an empty one
  // gives KIT_ERR_FAILED.
  return padding ? KIT_ERR_BAD_PADDING : memory ? KIT_ERR_NO_MEMORY : KIT_ERR_FAILED;
}

// Shared by both directions; `enc` selects which flag is required and which half of the key is the
// default.
kit_result asym_init(const char* operation, kit_object* object, const kit_pkey* key, bool enc) {
  KIT_SEAM(operation, algorithm_of(object));
  if (!object || !key) return KIT_ERR_NULL_ARGUMENT;
  auto* a = dynamic_cast<asym_object*>(object);
  if (!a) return KIT_ERR_WRONG_OBJECT;
  // The object's flags must allow this direction before a key is even looked at.
  if (!(a->flags & (enc ? KIT_ASYM_ENCRYPT : KIT_ASYM_DECRYPT))) return KIT_ERR_BAD_STATE;
  // A key that still holds only undecoded PKCS#8 bytes stops here until kit_pkey_decode_pkcs8 has
  // run.
  if (!key->pkey) return KIT_ERR_BAD_KEY;
  const bool public_only = (a->flags & KIT_ASYM_PUBLIC_KEY) && !(a->flags & KIT_ASYM_PRIVATE_KEY);
  const bool private_alone = (a->flags & KIT_ASYM_PRIVATE_KEY) && !(a->flags & KIT_ASYM_PUBLIC_KEY);
  // Encryption uses the private half only when the private flag stands alone, decryption the
  // public half only when the public flag does. With both flags or neither, encryption is public
  // and decryption private.
  const bool use_private = a->private_only || (enc ? private_alone : !public_only);
  if (use_private && !key->has_private) return KIT_ERR_BAD_KEY;
  const module_state* m = state();
  if (!m) return KIT_ERR_FAILED;
  err_scope errors;
  // Up to here a refusal leaves an earlier init usable. From here on the old context is gone, so
  // current is reset first and a later failure leaves the object uninitialized.
  EVP_PKEY_CTX_free(a->pctx);
  a->current = asym_object::op::none;
  a->pctx = EVP_PKEY_CTX_new_from_pkey(m->libctx, key->pkey, default_properties);
  if (!a->pctx) return KIT_ERR_NO_MEMORY;
  // With no digest set, sign and verify-recover work on the caller's bytes as they are: PKCS#1
  // v1.5 type 1 padding is added or removed, but no DigestInfo.
  asym_object::op o = enc ? (use_private ? asym_object::op::sign : asym_object::op::encrypt)
                          : (use_private ? asym_object::op::decrypt : asym_object::op::recover);
  int ok = 0;
  switch (o) {
    case asym_object::op::encrypt: ok = EVP_PKEY_encrypt_init(a->pctx); break;
    case asym_object::op::sign: ok = EVP_PKEY_sign_init(a->pctx); break;
    case asym_object::op::decrypt: ok = EVP_PKEY_decrypt_init(a->pctx); break;
    default: ok = EVP_PKEY_verify_recover_init(a->pctx); break;
  }
  if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(a->pctx, a->raw ? RSA_NO_PADDING : RSA_PKCS1_PADDING) != 1)
    return KIT_ERR_FAILED;
  const int size = EVP_PKEY_get_size(key->pkey);
  // PKCS#1 v1.5 takes 11 bytes of a block: 00, the type byte, at least eight padding bytes and 00.
  // Refusing smaller keys here keeps k - 11 in kit_asym_encrypt from wrapping.
  if (size <= 11) return KIT_ERR_BAD_KEY;
  a->k = static_cast<size_t>(size);
  // Set last, so that no failure above can leave an operation marked as ready.
  a->current = o;
  return KIT_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
namespace kit_internal {

// Tells the forms apart by the tags of the outer SEQUENCE and its first three elements; the values
// are not checked, so decoding can still fail. *structure_length is set whenever the outer header
// is readable, even if the answer is `other`, and never exceeds length.
der_form der_classify(const uint8_t* data, size_t length, size_t* structure_length) noexcept {
  *structure_length = 0;
  if (!data || length == 0) return der_form::none;
  tlv outer;
  if (!read_tlv(data, length, outer) || outer.tag != 0x30) return der_form::other;
  *structure_length = outer.total();
  const uint8_t* p = data + outer.header;
  size_t left = outer.length;
  tlv e[3];
  size_t count = 0;
  // Three elements are enough to decide, so later ones are neither read nor checked.
  while (count < 3 && left > 0) {
    if (!read_tlv(p, left, e[count])) return der_form::other;
    p += e[count].total();
    left -= e[count].total();
    ++count;
  }
  // count == 3 only says there are at least three elements; two with nothing left is an exact
  // count.
  const bool ends_after_two = count == 2 && left == 0;
  if (count >= 2 && e[0].tag == 0x02) {
    // PKCS#8 is a version INTEGER, an algorithm SEQUENCE and an OCTET STRING; optional attributes
    // may follow.
    if (count == 3 && e[1].tag == 0x30 && e[2].tag == 0x04) return der_form::pkcs8;
    // Two INTEGERs and no more are modulus and exponent. A third one makes it a private key, whose
    // first INTEGER is the version.
    if (e[1].tag == 0x02 && ends_after_two) return der_form::pkcs1_public;
    if (count == 3 && e[1].tag == 0x02 && e[2].tag == 0x02) return der_form::pkcs1_private;
  }
  // SubjectPublicKeyInfo: an algorithm SEQUENCE followed by a BIT STRING.
  if (ends_after_two && e[0].tag == 0x30 && e[1].tag == 0x03) return der_form::spki;
  return der_form::other;
}

}  // namespace kit_internal

namespace {
// Both generation methods share create_keygen; the variant is what tells it which rules to apply.
const kit_method rsa_keygen_vendor_method{KIT_CR_TYPE_KEYGEN, KIT_ALG_RSA_KEY_GENERATION_VENDOR, variant_vendor,
                                          create_keygen};
const kit_method rsa_keygen_fips_method{KIT_CR_TYPE_KEYGEN, KIT_ALG_RSA_KEY_GENERATION_FIPS186_3, variant_fips186_3,
                                        create_keygen};
const kit_method rsa_pkcs1_method{KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, variant_pkcs1, create_asym};
const kit_method rsa_raw_method{KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1_RAW, variant_raw, create_asym};
// Carries the same algorithm number as rsa_pkcs1_method, so only the variant separates the two;
// the raw pair below works the same way.
const kit_method rsa_pkcs1_private_method{KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1, variant_pkcs1_private, create_asym};
const kit_method rsa_raw_private_method{KIT_CR_TYPE_ASYM, KIT_ALG_RSA_PKCS1_RAW, variant_raw_private, create_asym};
}  // namespace

// These accessors return pointers to static objects, which the caller must not free.
const kit_method* kit_method_rsa_keygen_vendor(void) { return &rsa_keygen_vendor_method; }
const kit_method* kit_method_rsa_keygen_fips186_3(void) { return &rsa_keygen_fips_method; }
const kit_method* kit_method_rsa_pkcs1(void) { return &rsa_pkcs1_method; }
const kit_method* kit_method_rsa_raw(void) { return &rsa_raw_method; }
const kit_method* kit_method_rsa_pkcs1_private(void) { return &rsa_pkcs1_private_method; }
const kit_method* kit_method_rsa_raw_private(void) { return &rsa_raw_private_method; }

// ---------------------------------------------------------------------------
// Keys.
kit_result kit_pkey_new(kit_pkey_ctx* ctx, uint32_t key_type, kit_pkey** out) {
  // Cleared before anything can return, so a caller that ignores the result finds null and not a
  // stale pointer.
  if (out) *out = nullptr;
  KIT_SEAM("pkey_new", no_algorithm);
  if (!ctx || !out) return KIT_ERR_NULL_ARGUMENT;
  if (key_type != KIT_PKEY_TYPE_RSA) return KIT_ERR_NOT_SUPPORTED;
  return guarded([&] {
    *out = new kit_pkey(ctx->lib.shared());
    return KIT_OK;
  });
}

kit_result kit_pkey_free(kit_pkey* key) {
  KIT_SEAM("pkey_free", no_algorithm);
  err_scope errors;
  // Deleting null does nothing, so a null key also gives KIT_OK.
  delete key;
  return KIT_OK;
}

namespace {
// A public key that can be encrypted under: an odd modulus of at least 512
// bits and an odd exponent of at least 3. Exponent 1 leaves every padded
// block in the clear; with an even exponent or modulus the numbers are no
// RSA key at all.
bool encryption_worthy(const EVP_PKEY* key) {
  // Both stay null if the first read fails, and BN_free accepts that.
  BIGNUM *n = nullptr, *e = nullptr;
  // The reads come first in the chain, so n and e are set before they are tested. Odd, not
  // negative and not one together mean an exponent of at least 3.
  const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && !BN_is_negative(n) &&
                  BN_is_odd(n) && BN_num_bits(n) >= 512 && !BN_is_negative(e) && BN_is_odd(e) && !BN_is_one(e);
  BN_free(n);
  BN_free(e);
  return ok;
}
}  // namespace

kit_result kit_pkey_public_from_binary(kit_pkey_ctx* ctx, uint32_t format, uint32_t key_type, uint32_t length,
                                       const uint8_t* data, uint32_t* consumed, kit_pkey** out) {
  if (out) *out = nullptr;
  KIT_SEAM("pkey_public_from_binary", no_algorithm);
  if (!ctx || !data || !out) return KIT_ERR_NULL_ARGUMENT;
  if (format != KIT_PKEY_BINARY_FORMAT || key_type != KIT_PKEY_TYPE_RSA) return KIT_ERR_NOT_SUPPORTED;
  err_scope errors;
  return guarded([&] {
    size_t n = 0;
    // Only the PKCS#1 form is taken; a SubjectPublicKeyInfo is refused even though it holds a
    // public key. Bytes after the structure are allowed and show as consumed < length.
    if (der_classify(data, length, &n) != der_form::pkcs1_public) return KIT_ERR_BAD_KEY;
    EVP_PKEY* p = decode_pkcs1(data, n, EVP_PKEY_PUBLIC_KEY);
    if (!p || !encryption_worthy(p)) {
      EVP_PKEY_free(p);
      return KIT_ERR_BAD_KEY;
    }
    auto key = std::make_unique<kit_pkey>(ctx->lib.shared());
    key->set(p, false);
    if (consumed) *consumed = static_cast<uint32_t>(n);
    *out = key.release();
    return KIT_OK;
  });
}

kit_result kit_pkey_private_from_binary(kit_pkey_ctx* ctx, uint32_t format, uint32_t key_type, uint32_t length,
                                        const uint8_t* data, uint32_t* consumed, kit_pkey** out) {
  if (out) *out = nullptr;
  KIT_SEAM("pkey_private_from_binary", no_algorithm);
  if (!ctx || !data || !out) return KIT_ERR_NULL_ARGUMENT;
  if (format != KIT_PKEY_BINARY_FORMAT || key_type != KIT_PKEY_TYPE_RSA) return KIT_ERR_NOT_SUPPORTED;
  err_scope errors;
  // KIT_ERR_PKCS8_NOT_DECODED passes through unchanged, with *out set to a key the caller owns and
  // can hand to kit_pkey_decode_pkcs8.
  return guarded([&] { return parse_private(ctx, data, length, consumed, out); });
}

namespace {
// `priv` picks the PKCS#1 form. `room` is the size of out, while *length is purely an output.
kit_result to_binary(const kit_pkey* key, uint32_t room, uint8_t* out, uint32_t* length, bool priv, fault f) {
  if (!key || !out || !length) return KIT_ERR_NULL_ARGUMENT;
  if (!key->pkey || (priv && !key->has_private)) return KIT_ERR_BAD_KEY;
  err_scope errors;
  return guarded([&] {
    secure_bytes der;
    if (!encode(priv ? der_form::pkcs1_private : der_form::pkcs1_public, key->pkey, der)) return KIT_ERR_FAILED;
    // The size is known only after encoding. When it does not fit, out and *length are left
    // untouched.
    if (der.size() > room) return KIT_ERR_OUTPUT_ROOM;
    std::memcpy(out, der.data(), der.size());
    *length = static_cast<uint32_t>(der.size());
    // Turns the leading SEQUENCE tag 0x30 into 0xcf, so the result no longer parses as a key.
    if (f == fault::corrupt) out[0] ^= 0xff;
    return KIT_OK;
  });
}
}  // namespace

kit_result kit_pkey_public_to_binary(const kit_pkey* key, uint32_t room, uint8_t* out, uint32_t* length) {
  KIT_SEAM("pkey_public_to_binary", no_algorithm);
  return to_binary(key, room, out, length, false, kit_fault_);
}

kit_result kit_pkey_private_to_binary(const kit_pkey* key, uint32_t room, uint8_t* out, uint32_t* length) {
  KIT_SEAM("pkey_private_to_binary", no_algorithm);
  return to_binary(key, room, out, length, true, kit_fault_);
}

kit_result kit_pkey_read_private_bio(kit_bio* bio, kit_pkey_ctx* ctx, kit_pkey** out, uint32_t key_type,
                                     uint32_t format) {
  if (out) *out = nullptr;
  KIT_SEAM("pkey_read_private_bio", no_algorithm);
  if (!bio || !ctx || !out) return KIT_ERR_NULL_ARGUMENT;
  // The only format accepted here is 0, whereas the from_binary calls want KIT_PKEY_BINARY_FORMAT.
  if (key_type != KIT_PKEY_TYPE_RSA || format != 0) return KIT_ERR_NOT_SUPPORTED;
  err_scope errors;
  return guarded([&] {
    // The bytes are taken out of the BIO before parsing, so it ends up empty even when the key
    // turns out to be bad.
    secure_bytes data = bio->bytes;
    bio->bytes.clear();
    // The BIO holds one key and nothing else: bytes after its structure
    // are not a key's.
    size_t structure = 0;
    der_classify(data.data(), data.size(), &structure);
    // An empty BIO passes this test, 0 being equal to 0, and is refused in parse_private because
    // its form is `none`.
    if (structure != data.size()) return KIT_ERR_BAD_KEY;
    kit_result r = parse_private(ctx, data.data(), data.size(), nullptr, out);
    // Only the code changes for PKCS#8 input: *out still receives the key with its undecoded
    // bytes.
    return r == KIT_ERR_PKCS8_NOT_DECODED ? KIT_ERR_PKCS8_INPUT : r;
  });
}

// Second step of a PKCS#8 import: parse_private stored the bytes, and this replaces them with a
// usable key.
kit_result kit_pkey_decode_pkcs8(kit_pkey* key) {
  KIT_SEAM("pkey_decode_pkcs8", no_algorithm);
  if (!key) return KIT_ERR_NULL_ARGUMENT;
  // Also the answer for a key that was decoded before, as its PKCS#8 bytes are gone by then.
  if (key->pkcs8.empty()) return KIT_ERR_BAD_STATE;
  const module_state* m = state();
  if (!m) return KIT_ERR_FAILED;
  err_scope errors;
  // d2i advances the pointer it is given, so it gets a copy.
  const unsigned char* p = key->pkcs8.data();
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key->pkcs8.size()));
  if (!p8) return KIT_ERR_BAD_KEY;
  EVP_PKEY* decoded = EVP_PKCS82PKEY_ex(p8, m->libctx, default_properties);
  PKCS8_PRIV_KEY_INFO_free(p8);
  // der_classify saw only tags, so the PKCS#8 data may hold another key type, such as an EC key;
  // it is refused here. The stored bytes then stay in the key.
  if (!decoded || !EVP_PKEY_is_a(decoded, "RSA") || !has_private_part(decoded)) {
    EVP_PKEY_free(decoded);
    return KIT_ERR_BAD_KEY;
  }
  key->set(decoded, true);  // the PKCS#8 data is wiped and no longer held
  return KIT_OK;
}

kit_result kit_pkey_write_private_bio(kit_bio* bio, const kit_pkey* key, uint32_t form, const void* reserved) {
  KIT_SEAM("pkey_write_private_bio", no_algorithm);
  if (!bio || !key) return KIT_ERR_NULL_ARGUMENT;
  if (reserved) return KIT_ERR_BAD_PARAMETER;
  err_scope errors;
  return guarded([&] {
    // Writes back the bytes exactly as they were imported, so this form works only before
    // kit_pkey_decode_pkcs8 and needs no decoded key.
    if (form == KIT_KEY_OUT_STORED_PKCS8) {
      if (key->pkcs8.empty()) return KIT_ERR_BAD_STATE;
      bio->bytes.append(key->pkcs8.data(), key->pkcs8.size());
      return KIT_OK;
    }
    if (form != KIT_KEY_OUT_BINARY && form != KIT_KEY_OUT_PKCS8) return KIT_ERR_NOT_SUPPORTED;
    if (!key->pkey || !key->has_private) return KIT_ERR_BAD_KEY;
    secure_bytes der;
    if (!encode(form == KIT_KEY_OUT_PKCS8 ? der_form::pkcs8 : der_form::pkcs1_private, key->pkey, der))
      return KIT_ERR_FAILED;
    // Appends to what the BIO already holds. After two writes it contains two structures, which
    // kit_pkey_read_private_bio refuses.
    bio->bytes.append(der.data(), der.size());
    return KIT_OK;
  });
}

kit_result kit_pkey_write_public_bio(kit_bio* bio, const kit_pkey* key, uint32_t form, const void* reserved) {
  KIT_SEAM("pkey_write_public_bio", no_algorithm);
  if (!bio || !key) return KIT_ERR_NULL_ARGUMENT;
  if (reserved) return KIT_ERR_BAD_PARAMETER;
  if (form != KIT_KEY_OUT_BINARY && form != KIT_KEY_OUT_SPKI) return KIT_ERR_NOT_SUPPORTED;
  // No private half is asked for: a key pair can be written too, and only its public part is
  // encoded.
  if (!key->pkey) return KIT_ERR_BAD_KEY;
  err_scope errors;
  return guarded([&] {
    secure_bytes der;
    if (!encode(form == KIT_KEY_OUT_SPKI ? der_form::spki : der_form::pkcs1_public, key->pkey, der))
      return KIT_ERR_FAILED;
    bio->bytes.append(der.data(), der.size());
    return KIT_OK;
  });
}

// ---------------------------------------------------------------------------
// Key-pair generation.
kit_result kit_keygen_init(kit_object* keygen) {
  KIT_SEAM("keygen_init", algorithm_of(keygen));
  if (!keygen) return KIT_ERR_NULL_ARGUMENT;
  auto* g = dynamic_cast<keygen_object*>(keygen);
  if (!g) return KIT_ERR_WRONG_OBJECT;
  // Reset before the checks, so a failed init also closes generation for the earlier parameters.
  g->ready = false;
  if (!g->parameters_ok()) return KIT_ERR_BAD_PARAMETER;
  const module_state* m = state();
  if (!m) return KIT_ERR_FAILED;
  err_scope errors;
  EVP_PKEY_CTX_free(g->pctx);
  g->pctx = EVP_PKEY_CTX_new_from_name(m->libctx, "RSA", default_properties);
  if (!g->pctx) return KIT_ERR_NO_MEMORY;
  // The OSSL_PARAM entries point at these locals, whose types have to match the construct calls
  // and which must live until the parameters are set.
  size_t bits = g->bits;
  size_t primes = g->primes;
  unsigned int e = g->exponent;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_BITS, &bits),
      OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_PRIMES, &primes),
      OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &e),
      OSSL_PARAM_construct_end(),
  };
  // The order is fixed: the context accepts generation parameters only once keygen_init has put it
  // in that mode.
  if (EVP_PKEY_keygen_init(g->pctx) != 1 || EVP_PKEY_CTX_set_params(g->pctx, params) != 1) return KIT_ERR_FAILED;
  g->ready = true;
  return KIT_OK;
}

kit_result kit_keygen_generate(kit_object* keygen, kit_pkey* key) {
  KIT_SEAM("keygen_generate", algorithm_of(keygen));
  if (!keygen || !key) return KIT_ERR_NULL_ARGUMENT;
  auto* g = dynamic_cast<keygen_object*>(keygen);
  if (!g) return KIT_ERR_WRONG_OBJECT;
  // ready is not cleared after use, so one init serves any number of key pairs.
  if (!g->ready) return KIT_ERR_BAD_STATE;
  err_scope errors;
  EVP_PKEY* generated = nullptr;
  if (EVP_PKEY_generate(g->pctx, &generated) != 1 || !generated) return KIT_ERR_FAILED;
  // Test seam: the caller gets a pair whose halves don't match, while the call itself still
  // reports success.
  if (kit_fault_ == fault::corrupt) {
    EVP_PKEY* bad = mismatched_copy(generated);
    EVP_PKEY_free(generated);
    if (!bad) return KIT_ERR_FAILED;
    generated = bad;
  }
  key->set(generated, true);
  return KIT_OK;
}

// ---------------------------------------------------------------------------
// Asymmetric operations.
kit_result kit_asym_encrypt_init(kit_object* asym, const kit_pkey* key) {
  return asym_init("asym_encrypt_init", asym, key, true);
}
kit_result kit_asym_decrypt_init(kit_object* asym, const kit_pkey* key) {
  return asym_init("asym_decrypt_init", asym, key, false);
}

kit_result kit_asym_encrypt(kit_object* asym, const uint8_t* in, uint32_t in_length, uint8_t* out,
                            uint32_t* length) {
  KIT_SEAM("asym_encrypt", algorithm_of(asym));
  if (!asym || !in || !out || !length) return KIT_ERR_NULL_ARGUMENT;
  auto* a = dynamic_cast<asym_object*>(asym);
  if (!a) return KIT_ERR_WRONG_OBJECT;
  // Checked before k is used, as k means nothing without a successful init. An object set up for
  // decryption is refused here.
  if (a->current != asym_object::op::encrypt && a->current != asym_object::op::sign) return KIT_ERR_BAD_STATE;
  const size_t k = a->k;
  // *length is the room in out on entry and the bytes written on return. A whole block is always
  // needed, however short the input.
  if (*length < k) return KIT_ERR_OUTPUT_ROOM;
  // For a 2048-bit key k is 256: raw takes up to 256 bytes, PKCS#1 v1.5 up to 245.
  if (a->raw ? in_length > k : in_length > k - 11) return KIT_ERR_BAD_INPUT_LENGTH;
  err_scope errors;
  return guarded([&] {
    secure_bytes block;
    const uint8_t* src = in;
    size_t src_length = in_length;
    if (a->raw) {
      // Raw RSA works on whole blocks: a short block is a number with
      // leading zero bytes.
      block.resize(k);
      // With k = 256 and 3 input bytes the copy starts at offset 253, which keeps the number's
      // value.
      std::memcpy(block.data() + (k - in_length), in, in_length);
      src = block.data();
      src_length = k;
    }
    // Into a scratch block: a failed operation leaves the output untouched.
    secure_bytes result(k);
    // In: the room in result. Out: the bytes produced, which must be a whole block again.
    size_t n = k;
    int ok = a->current == asym_object::op::encrypt ? EVP_PKEY_encrypt(a->pctx, result.data(), &n, src, src_length)
                                                     : EVP_PKEY_sign(a->pctx, result.data(), &n, src, src_length);
    if (ok != 1 || n != k) return KIT_ERR_FAILED;
    std::memcpy(out, result.data(), n);
    *length = static_cast<uint32_t>(n);
    KIT_CORRUPT(out, n);
    return KIT_OK;
  });
}

kit_result kit_asym_decrypt(kit_object* asym, const uint8_t* in, uint32_t in_length, uint8_t* out,
                            uint32_t* length) {
  KIT_SEAM("asym_decrypt", algorithm_of(asym));
  if (!asym || !in || !out || !length) return KIT_ERR_NULL_ARGUMENT;
  auto* a = dynamic_cast<asym_object*>(asym);
  if (!a) return KIT_ERR_WRONG_OBJECT;
  if (a->current != asym_object::op::decrypt && a->current != asym_object::op::recover) return KIT_ERR_BAD_STATE;
  const size_t k = a->k;
  if (in_length == 0) return KIT_ERR_ZERO_LENGTH;
  // Ciphertext is exactly one block; unlike raw encryption, a short input is not padded here.
  if (in_length != k) return KIT_ERR_BAD_LENGTH;
  err_scope errors;
  return guarded([&] {
    // OpenSSL wants room for a whole block even when the message is short.
    secure_bytes scratch(k);
    size_t n = k;
    // Created ahead of the operation whose errors pkcs1_unpad_failure reads through it.
    call_errors reported;
    int ok = a->current == asym_object::op::decrypt ? EVP_PKEY_decrypt(a->pctx, scratch.data(), &n, in, k)
                                                     : EVP_PKEY_verify_recover(a->pctx, scratch.data(), &n, in, k);
    // Raw RSA has no padding to get wrong, so its failures are not examined further.
    if (ok != 1) return a->raw ? KIT_ERR_FAILED : pkcs1_unpad_failure(reported);
    const size_t room = *length;
    const uint8_t* src = scratch.data();
    if (a->raw) {
      // The inverse of the left padding: keep the block's last bytes, as
      // long as the ones dropped are zero.
      const size_t take = n < room ? n : room;
      for (size_t i = 0; i < n - take; ++i)
        if (src[i] != 0) return KIT_ERR_OUTPUT_ROOM;
      src += n - take;
      n = take;
    } else if (n > room) {
      // An unpadded message has no filler to drop, so one that doesn't fit is refused whole.
      return KIT_ERR_OUTPUT_ROOM;
    }
    // The first write to out: every failure above leaves the caller's buffer and *length as they
    // were.
    std::memcpy(out, src, n);
    *length = static_cast<uint32_t>(n);
    KIT_CORRUPT(out, n);
    return KIT_OK;
  });
}
