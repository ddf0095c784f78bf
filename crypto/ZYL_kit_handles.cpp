/*
 * Creates, uses and frees toolkit objects on behalf of the handle classes, turning result codes
 * into exceptions. A library context comes first, a crypto context is made from it, and keys,
 * ciphers, digests and random generators are made from those. A constructor first copies the
 * handles it depends on, then has the toolkit write the new object into its own share. Release
 * runs the other way: the object goes first, then the contexts. Ciphers and digests are given an
 * init call before their data.
 */
#include "crypto/ZYL_kit_handles.h"

#include "ZYL_exception.h"

namespace {

// For constructors. The destructor of a half-built handle doesn't run, and its members would be
// destroyed in reverse order, contexts before the object. Releasing here frees the object while
// its contexts still exist; the share's own destructor then finds nothing left to free.
template <typename Share>
[[noreturn]] void fail(Share& own, const char* message) {
  own.release();
  throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION);
}

// For calls on a finished handle: the object stays held and is freed by the handle's destructor as
// usual.
[[noreturn]] void fail(const char* message) { throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION); }

}  // namespace

// ---------------------------------------------------------------------------
ZYL_lib_ctx_handle::ZYL_lib_ctx_handle() = default;

ZYL_lib_ctx_handle::ZYL_lib_ctx_handle(const kit_resource_entry* resource_list) {
  if (kit_lib_ctx_new(resource_list, 0, own_.object_slot()) != KIT_OK)
    fail(own_, "Unable to create library context");
}

ZYL_lib_ctx_handle& ZYL_lib_ctx_handle::operator=(const ZYL_lib_ctx_handle& other) {
  own_.assign(other.own_);
  return *this;
}

// Release clears the share's pointers, so the second release in the share's own destructor does
// nothing.
ZYL_lib_ctx_handle::~ZYL_lib_ctx_handle() { own_.release(); }

// ---------------------------------------------------------------------------
ZYL_cr_ctx_handle::ZYL_cr_ctx_handle() = default;

ZYL_cr_ctx_handle::ZYL_cr_ctx_handle(const ZYL_lib_ctx_handle& lib) : lib_(lib) {
  if (kit_cr_ctx_new(lib_.get(), 0, own_.object_slot()) != KIT_OK)
    fail(own_, "Unable to create cryptographic context");
}

ZYL_cr_ctx_handle& ZYL_cr_ctx_handle::operator=(const ZYL_cr_ctx_handle& other) {
  // The copy raises the new object's count before the old one is let go, so self-assignment is
  // harmless: the count goes from 1 to 2 and back to 1. After the swap the local copy holds the
  // old context and releases it, then its library.
  ZYL_cr_ctx_handle copy(other);
  swap(copy);
  return *this;
}

// Must stay explicit: lib_ is declared after own_ and so is destroyed before it. Without this call
// the last handle could free the library context while the crypto context made from it still
// exists.
ZYL_cr_ctx_handle::~ZYL_cr_ctx_handle() { own_.release(); }

// Exchanging the members directly has the effect of exchanging them through
// a temporary copy and two assignments, without the count traffic.
void ZYL_cr_ctx_handle::swap(ZYL_cr_ctx_handle& other) noexcept {
  // Both members move together, so a crypto context stays paired with the library context it was
  // made from.
  own_.swap(other.own_);
  lib_.swap(other.lib_);
}

// Unqualified swap calls find these overloads through their argument types.
void swap(ZYL_lib_ctx_handle& a, ZYL_lib_ctx_handle& b) noexcept { a.swap(b); }
void swap(ZYL_cr_ctx_handle& a, ZYL_cr_ctx_handle& b) noexcept { a.swap(b); }

// ---------------------------------------------------------------------------
ZYL_key_pair_handle::ZYL_key_pair_handle() = default;

ZYL_key_pair_handle::ZYL_key_pair_handle(const ZYL_lib_ctx_handle& lib, const ZYL_cr_ctx_handle& cr,
                                         uint32_t modulus_bits, uint32_t public_exponent, uint32_t prime_count,
                                         int32_t algorithm_id)
    : lib_(lib), cr_(cr) {
  // Both temporaries start as null, so the clean-up below can tell which of them were made.
  kit_pkey_ctx* key_ctx = nullptr;
  kit_object* keygen = nullptr;
  kit_result r = kit_pkey_ctx_new(lib_.get(), 0, KIT_PKEY_TYPE_RSA, &key_ctx);
  // Creates the key object in the share; the generator fills it in the last step. From here each
  // step runs only if the one before succeeded, so r keeps the first failure.
  if (r == KIT_OK) r = kit_pkey_new(key_ctx, KIT_PKEY_TYPE_RSA, own_.object_slot());
  if (r == KIT_OK) r = kit_cr_new(cr_.get(), KIT_CR_TYPE_KEYGEN, algorithm_id, 0, &keygen);
  if (r == KIT_OK) r = kit_cr_set_info(keygen, KIT_INFO_KEYGEN_MODULUS_BITS, &modulus_bits);
  if (r == KIT_OK) r = kit_cr_set_info(keygen, KIT_INFO_KEYGEN_PUBLIC_EXPONENT, &public_exponent);
  if (r == KIT_OK) r = kit_cr_set_info(keygen, KIT_INFO_KEYGEN_PRIME_COUNT, &prime_count);
  if (r == KIT_OK) r = kit_keygen_init(keygen);
  if (r == KIT_OK) r = kit_keygen_generate(keygen, own_.object());
  // The temporaries are raw pointers with no owner, so they are freed on success and failure
  // alike, before the throw below. The finished key doesn't need them any more.
  if (keygen) kit_cr_free(keygen);
  if (key_ctx) kit_pkey_ctx_free(key_ctx);
  if (r != KIT_OK) fail(own_, "Failed to create key");  // frees the key when made
}

ZYL_key_pair_handle& ZYL_key_pair_handle::operator=(const ZYL_key_pair_handle& other) {
  // As for the crypto context, the old key leaves with the local copy, ahead of the contexts it
  // was made from.
  ZYL_key_pair_handle copy(other);
  swap(copy);
  return *this;
}

// The key goes first; then the members are destroyed in reverse order, cr_ before lib_.
ZYL_key_pair_handle::~ZYL_key_pair_handle() { own_.release(); }

void ZYL_key_pair_handle::swap(ZYL_key_pair_handle& other) noexcept {
  own_.swap(other.own_);
  lib_.swap(other.lib_);
  cr_.swap(other.cr_);
}

void swap(ZYL_key_pair_handle& a, ZYL_key_pair_handle& b) noexcept { a.swap(b); }

// ---------------------------------------------------------------------------
ZYL_secret_key_handle::ZYL_secret_key_handle(const ZYL_lib_ctx_handle& lib, uint32_t key_type, const uint8_t* key,
                                             uint32_t key_length)
    : lib_(lib) {
  // The item merely points at the caller's bytes and is needed for this one call.
  const kit_item item{key_length, key};
  if (kit_skey_new(lib_.get(), key_type, &item, own_.object_slot()) != KIT_OK) fail(own_, "Failed to create key");
}

ZYL_secret_key_handle::~ZYL_secret_key_handle() { own_.release(); }

// ---------------------------------------------------------------------------
ZYL_asym_cipher_handle::ZYL_asym_cipher_handle(const ZYL_cr_ctx_handle& cr, int32_t algorithm_id, uint32_t flags)
    : encrypting_(flags == KIT_ASYM_PUBLIC_ENCRYPT || flags == KIT_ASYM_PRIVATE_ENCRYPT ? 1 : 0), cr_(cr) {
  // The same flags set encrypting_ and go to the toolkit, so the handle and its object agree on
  // the direction, which can't change later.
  if (kit_cr_new(cr_.get(), KIT_CR_TYPE_ASYM, algorithm_id, flags, own_.object_slot()) != KIT_OK)
    fail(own_, "Failed to create the cypher object");
}

ZYL_asym_cipher_handle::~ZYL_asym_cipher_handle() { own_.release(); }

void ZYL_asym_cipher_handle::init(const ZYL_key_pair_handle& key) {
  // The handle keeps no copy of the key pair; unlike the crypto context, its lifetime remains the
  // caller's concern.
  kit_result r = encrypting_ ? kit_asym_encrypt_init(own_.object(), key.get())
                             : kit_asym_decrypt_init(own_.object(), key.get());
  if (r != KIT_OK) fail("Failed to initialise cipher");
}

void ZYL_asym_cipher_handle::process(const uint8_t* input, uint32_t input_length, uint8_t* output,
                                     uint32_t* output_length) {
  kit_result r = encrypting_ ? kit_asym_encrypt(own_.object(), input, input_length, output, output_length)
                             : kit_asym_decrypt(own_.object(), input, input_length, output, output_length);
  if (r != KIT_OK) fail("Unable to initialize encryption object");
}

bool ZYL_asym_cipher_handle::decrypt_if_padded(const uint8_t* input, uint32_t input_length, uint8_t* output,
                                               uint32_t* output_length) {
  // Wrong use throws instead of giving false, so false means one thing: the block could not be
  // unpadded.
  if (encrypting_) fail("Unable to initialize encryption object");
  const kit_result r = kit_asym_decrypt(own_.object(), input, input_length, output, output_length);
  // Tested before the general check, which would otherwise turn bad padding into an exception.
  if (r == KIT_ERR_BAD_PADDING) return false;
  if (r != KIT_OK) fail("Unable to initialize encryption object");
  return true;
}

// ---------------------------------------------------------------------------
ZYL_digest_handle::ZYL_digest_handle(const ZYL_cr_ctx_handle& cr, int32_t algorithm_id, uint32_t flags) : cr_(cr) {
  if (kit_cr_new(cr_.get(), KIT_CR_TYPE_DIGEST, algorithm_id, flags, own_.object_slot()) != KIT_OK)
    fail(own_, "Failed to create cryptographic object");
}

ZYL_digest_handle::~ZYL_digest_handle() { own_.release(); }

void ZYL_digest_handle::init() {
  if (kit_digest_init(own_.object()) != KIT_OK) fail("Digest initialization failure");
}

void ZYL_digest_handle::update_repeated(const uint8_t* data, uint32_t length, uint32_t times) {
  // The digest runs on across the rounds: 3 bytes "abc" with times 2 digest like the 6 bytes
  // "abcabc".
  for (uint32_t i = 0; i < times; ++i)
    if (kit_digest_update(own_.object(), data, length) != KIT_OK) fail("Digest update failure");
}

void ZYL_digest_handle::update(const uint8_t* data, uint32_t length) { update_repeated(data, length, 1); }

void ZYL_digest_handle::final(uint8_t* output, uint32_t* output_length) {
  // The toolkit isn't told how much room there is, so output must hold the whole digest: 20 bytes
  // for SHA-1, 32 for SHA-256. The caller's length is written only on success and never read.
  uint32_t produced = 0;
  if (kit_digest_final(own_.object(), output, &produced) != KIT_OK) fail("Digest final failure");
  *output_length = produced;
}

// ---------------------------------------------------------------------------
ZYL_random_handle::ZYL_random_handle(const ZYL_cr_ctx_handle& cr, int32_t algorithm_id, uint32_t flags) : cr_(cr) {
  if (kit_cr_new(cr_.get(), KIT_CR_TYPE_RANDOM, algorithm_id, flags, own_.object_slot()) != KIT_OK)
    fail(own_, "Failed to create cryptographic object");
}

ZYL_random_handle::~ZYL_random_handle() { own_.release(); }

bool ZYL_random_handle::self_test() noexcept {
  const int32_t run = 1;
  // Setting this item runs the test, and the result code is the verdict. A failed test and a
  // refused call both read as false.
  return kit_cr_set_info(own_.object(), KIT_INFO_DRBG_SELF_TEST, &run) == KIT_OK;
}

// ---------------------------------------------------------------------------
ZYL_sym_cipher_handle::ZYL_sym_cipher_handle(const ZYL_cr_ctx_handle& cr, int32_t algorithm_id, uint32_t flags)
    : cr_(cr) {
  if (kit_cr_new(cr_.get(), KIT_CR_TYPE_CIPHER, algorithm_id, flags, own_.object_slot()) != KIT_OK)
    fail(own_, "Failed to create the cypher object");
}

ZYL_sym_cipher_handle::~ZYL_sym_cipher_handle() { own_.release(); }

void ZYL_sym_cipher_handle::disable_padding() {
  const int32_t off = 0;
  // With padding off, a block mode such as CBC takes whole blocks only, and the output is as long
  // as the input.
  if (kit_cr_set_info(own_.object(), KIT_INFO_PADDING, &off) != KIT_OK) fail("Failed to disable padding");
}

void ZYL_sym_cipher_handle::encrypt_init(const ZYL_secret_key_handle& key, const uint8_t* iv, uint32_t iv_length) {
  // An item is passed in every case, even for a mode that uses no IV; the IV bytes are borrowed
  // for the call.
  const kit_item item{iv_length, iv};
  if (kit_cipher_encrypt_init(own_.object(), key.get(), &item) != KIT_OK) fail("Failed to initialise cipher");
}

void ZYL_sym_cipher_handle::decrypt_init(const ZYL_secret_key_handle& key, const uint8_t* iv, uint32_t iv_length) {
  // Decryption needs the IV that encryption started from, not the state it ended in.
  const kit_item item{iv_length, iv};
  if (kit_cipher_decrypt_init(own_.object(), key.get(), &item) != KIT_OK) fail("Failed to initialise cipher");
}

void ZYL_sym_cipher_handle::encrypt_update(const uint8_t* input, uint8_t* output, uint32_t* length) {
  // The input length is passed by value before the toolkit overwrites the same variable with the
  // bytes written. A caller that loops must therefore set *length again before each call.
  if (kit_cipher_encrypt_update(own_.object(), input, *length, output, length) != KIT_OK)
    fail("Unable to initialize encryption object");
}

void ZYL_sym_cipher_handle::decrypt_update(const uint8_t* input, uint8_t* output, uint32_t* length) {
  // One variable again serves as input length, room and result, so output needs at least *length
  // bytes.
  if (kit_cipher_decrypt_update(own_.object(), input, *length, output, length) != KIT_OK)
    fail("Unable to initialize encryption object");
}
