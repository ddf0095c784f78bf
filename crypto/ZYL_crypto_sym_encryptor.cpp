/*
 * Encrypts a buffer under a named algorithm into a record, and turns such a record back into
 * plaintext. Both directions take the same path: make the key in a per-call kit on the shared
 * session_, fetch the cipher, derive the working IV from the caller's with that key, then key the
 * cipher for the data. The record receives the ciphertext, the algorithm id and the plaintext
 * length but not the IV, so decryption needs the same key and the same iv argument again.
 */
#include "crypto/ZYL_crypto_sym_encryptor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "core/object/ZYL_interface_ptr.h"
#include "crypto/ZYL_kit_algorithm_name.h"
#include "crypto/ZYL_service_arguments.h"
#include "toolkit/kit.h"

namespace {

// Set-up failures share this exception; failures while data is processed throw the encryption or
// decryption exception instead. Being [[noreturn]], it lets a function that returns a value end on
// it.
[[noreturn]] void fail_init(const char* message) {
  throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION);
}

// The IV length at which derive_iv reuses the call's own cipher instead of the separate ECB one.
constexpr uint32_t aes_block = 16;

// The item borrows the buffer's pointer, so the buffer must neither be resized nor released while
// the item is in use.
kit_item item_of(ZYLi_buffer* b) { return kit_item{b->length(), b->data()}; }

void set_padding(kit_object* cipher, int32_t on) {
  if (kit_cr_set_info(cipher, KIT_INFO_PADDING, &on) != KIT_OK) fail_init("Unable to set padding mode");
}

uint32_t block_size_of(kit_object* cipher) {
  uint32_t size = 0;
  if (kit_cr_get_info(cipher, KIT_INFO_BLOCK_SIZE, &size) != KIT_OK) fail_init("Failed to get block size");
  return size;
}

}  // namespace

ZYL_crypto_sym_encryptor::ZYL_crypto_sym_encryptor(ZYLi_factory* owner) : owner_(owner) {
  // Checked before add_ref: if this throws, the destructor won't run, and a reference taken
  // earlier would never be given back.
  ZYL_check_error_state();
  if (owner_) owner_->add_ref();
}

ZYL_crypto_sym_encryptor::~ZYL_crypto_sym_encryptor() {
  if (owner_) owner_->release();
  owner_ = nullptr;
}

// The caller takes over the reference that get_interface returned. With no owner, p is null, the
// cast yields null and the call throws; an object of another type is released before the throw.
ZYLi_buffer* ZYL_crypto_sym_encryptor::temporary_buffer() {
  ZYLi_instance* p = owner_ ? owner_->get_interface(ZYLi_buffer::interface_name, nullptr) : nullptr;
  auto* buffer = dynamic_cast<ZYLi_buffer*>(p);
  if (!buffer) {
    if (p) p->release();
    fail_init("Failed to create TLX buffer");
  }
  return buffer;
}

void ZYL_crypto_sym_encryptor::encrypt(const char16_t* algorithm_name, ZYLi_buffer* key,
                                       ZYLi_buffer* plaintext, ZYLi_crypto_enc_data* record,
                                       ZYLi_buffer* iv) {
  ZYL_check_error_state();
  ZYL_require_argument(algorithm_name);
  ZYL_require_argument(key);
  ZYL_require_argument(plaintext);
  ZYL_require_argument(record);
  // The record's data is resized below while the plaintext has yet to be read, so the record must
  // not share a buffer with an input.
  ZYL_refuse_record_alias(record, key, plaintext, iv);

  const kit_error_scope errors;  // one error mark for every toolkit call below
  ZYL_cipher_call kit(session_);
  const int32_t id = ZYL_kit_algorithm_id(algorithm_name);
  kit.make_key(key);
  kit_object* cipher = kit.cipher(id);
  const uint32_t block_size = block_size_of(cipher);
  set_padding(cipher, 1);
  ZYL_interface_ptr<ZYLi_buffer> derived(temporary_buffer());
  derive_iv(kit, cipher, block_size, key, iv, derived.get());

  const kit_item derived_iv = item_of(derived.get());
  if (kit_cipher_encrypt_init(cipher, kit.key(), &derived_iv) != KIT_OK)
    fail_init("Unable to initialize encryption object");

  // Room for the padding: the plaintext plus one IV's length.
  const uint32_t in_length = plaintext->length();
  // Compared by subtraction so that the sum below can't wrap: with a 16-byte IV the longest
  // plaintext accepted is 4294967279 bytes.
  if (derived_iv.length > std::numeric_limits<uint32_t>::max() - in_length)
    throw ZYL_crypto_encryption_exception("Failed to encrypt data", ZYL_E_ENCRYPTION);
  // An upper bound, cut to the bytes written afterwards. With CBC, 20 bytes get room for 36 and
  // fill 32; 32 bytes get 48 and fill them, as padding then adds a whole block.
  uint32_t n = in_length + derived_iv.length;
  ZYLi_buffer* out = record->data();
  out->set_length(n, 0);
  if (kit_cipher_encrypt(cipher, plaintext->data(), in_length, out->data(), &n) != KIT_OK) {
    out->zero();
    throw ZYL_crypto_encryption_exception("Failed to encrypt data", ZYL_E_ENCRYPTION);
  }
  out->set_length(n, 1);
  // Set after success only, so a failed call leaves the record's algorithm and length untouched,
  // though its data has been zeroed.
  record->set_algorithm(static_cast<uint32_t>(id));
  record->set_plain_length(in_length);
}

void ZYL_crypto_sym_encryptor::decrypt(ZYLi_buffer* key, ZYLi_crypto_enc_data* record,
                                       ZYLi_buffer* plaintext, ZYLi_buffer* iv) {
  ZYL_check_error_state();
  ZYL_require_argument(key);
  ZYL_require_argument(record);
  ZYL_require_argument(plaintext);
  ZYL_refuse_record_alias(record, key, plaintext, iv);

  const kit_error_scope errors;  // one error mark for every toolkit call below
  ZYL_cipher_call kit(session_);
  kit.make_key(key);
  // The algorithm comes from the record, not from the caller.
  kit_object* cipher = kit.cipher(static_cast<int32_t>(record->algorithm()));
  set_padding(cipher, 1);
  const uint32_t block_size = block_size_of(cipher);
  ZYL_interface_ptr<ZYLi_buffer> derived(temporary_buffer());
  derive_iv(kit, cipher, block_size, key, iv, derived.get());

  const kit_item derived_iv = item_of(derived.get());
  if (kit_cipher_decrypt_init(cipher, kit.key(), &derived_iv) != KIT_OK)
    fail_init("Unable to initialize decryption object");

  ZYLi_buffer* in = record->data();
  // The ciphertext's length is room enough, since removing the padding can only shorten the data:
  // 48 bytes of CBC give 32 to 47.
  uint32_t n = in->length();
  plaintext->set_length(n, 0);
  if (kit_cipher_decrypt(cipher, in->data(), in->length(), plaintext->data(), &n) != KIT_OK) {
    // Nothing of a plaintext whose padding or length failed stays behind.
    plaintext->zero();
    throw ZYL_crypto_decryption_exception("Decrypt failure", ZYL_E_DECRYPTION);
  }
  plaintext->set_length(n, 1);
}

void ZYL_crypto_sym_encryptor::derive_iv(ZYL_cipher_call& kit, kit_object* cipher, uint32_t block_size,
                                         ZYLi_buffer* key, ZYLi_buffer* iv, ZYLi_buffer* out) {
  ZYL_check_error_state();
  // A 16-byte block gives 16. CFB, with a block size of 1, gives the key's length, 32 for an
  // AES-256 key.
  const uint32_t length = block_size <= 1 ? key->length() : block_size;
  // The caller's IV cut or zero-extended to `length` bytes.
  uint8_t small[64];
  std::unique_ptr<uint8_t[]> large;
  uint8_t* adjusted = small;
  if (length > sizeof small) {
    large.reset(new uint8_t[length]);
    adjusted = large.get();
  }
  std::memset(adjusted, 0, length);
  // For a length of 16, a 12-byte IV keeps its bytes and gains 4 zeros, and a 20-byte one loses
  // its last 4. A null or empty IV leaves the zeros from memset.
  if (iv && iv->length()) std::memcpy(adjusted, iv->data(), std::min(length, iv->length()));

  if (length == aes_block) {
    // A block mode derives with the call's own cipher, padding on, keyed
    // for encryption with a zero chaining value: the first block of the CBC
    // or ECB encryption of one block is that block's ECB encryption. The
    // cipher is keyed again for the data after this.
    static const uint8_t zero_chaining[aes_block] = {};
    const kit_item chaining{aes_block, zero_chaining};
    if (kit_cipher_encrypt_init(cipher, kit.key(), &chaining) != KIT_OK)
      fail_init("Unable to initialize encryption object");
    // Padding adds a whole block to a whole block, so 16 bytes in make 32 out; any other count is
    // an error. The second block is padding and is dropped.
    uint8_t blocks[2 * aes_block];
    uint32_t n = sizeof blocks;
    if (kit_cipher_encrypt(cipher, adjusted, aes_block, blocks, &n) != KIT_OK || n != sizeof blocks)
      throw ZYL_crypto_encryption_exception("Failed to encrypt data", ZYL_E_ENCRYPTION);
    out->assign_bytes(blocks, aes_block);
    return;
  }
  kit_object* ecb = kit.iv_cipher();
  // Without padding the output is as long as the input, 32 bytes for 32, so the length has to be a
  // multiple of 16.
  set_padding(ecb, 0);
  if (kit_cipher_encrypt_init(ecb, kit.key(), nullptr) != KIT_OK)
    fail_init("Unable to initialize encryption object");
  uint32_t n = length;
  out->set_length(length, 0);
  if (kit_cipher_encrypt(ecb, adjusted, length, out->data(), &n) != KIT_OK)
    throw ZYL_crypto_encryption_exception("Failed to encrypt data", ZYL_E_ENCRYPTION);
  out->set_length(n, 1);
}

uint32_t ZYL_crypto_sym_encryptor::key_length_by_id(uint32_t algorithm_id) {
  ZYL_check_error_state();
  // 256 bits in bytes. ECB is refused here even though the toolkit's algorithm list offers it.
  if (algorithm_id == KIT_ALG_AES_256_CBC || algorithm_id == KIT_ALG_AES_256_CFB) return 32;
  fail_init("Unsupported algorithm");
}

uint32_t ZYL_crypto_sym_encryptor::key_length_by_name(const char16_t* algorithm_name) {
  ZYL_check_error_state();
  // An unknown name throws in the lookup; a known name of some other algorithm gets through it and
  // is refused by key_length_by_id.
  return key_length_by_id(static_cast<uint32_t>(ZYL_kit_algorithm_id(algorithm_name)));
}

uint32_t ZYL_crypto_sym_encryptor::algorithm_id(const char16_t* algorithm_name) {
  ZYL_check_error_state();
  // Any name the table holds is accepted; whether it names a cipher isn't checked here.
  return static_cast<uint32_t>(ZYL_kit_algorithm_id(algorithm_name));
}
