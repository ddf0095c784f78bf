#include "crypto/ZYL_crypto_asym_encryptor.h"

#include <algorithm>
#include <limits>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "crypto/ZYL_kit_algorithm_name.h"
#include "crypto/ZYL_kit_objects.h"
#include "crypto/ZYL_service_arguments.h"
#include "toolkit/kit.h"

namespace {

[[noreturn]] void fail_init(const char* message) {
  throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION);
}

// One text for every way a decryption can fail (padding, length, key,
// record shape): a caller who forges ciphertexts learns from it no more
// than that the call failed, which PKCS#1 v1.5 itself gives away.
[[noreturn]] void fail_decryption() {
  throw ZYL_crypto_decryption_exception(ZYL_crypto_asym_encryptor::decryption_failure, ZYL_E_DECRYPTION);
}

[[noreturn]] void fail_encryption() { throw ZYL_crypto_encryption_exception("Failed to encrypt data", ZYL_E_ENCRYPTION); }

// The asymmetric set of one call, freed on every path.
class asym_objects {
 public:
  // objects_ is fully built before this body runs, so its destructor still runs if creating the
  // set throws halfway.
  asym_objects() { ZYL_create_asym_kit_objects(&objects_.set); }

  // Parses the key, makes the RSA object for one direction and returns the
  // block size (the modulus length in bytes).
  uint32_t open(ZYLi_buffer* key, bool encrypting, int32_t algorithm) {
    ZYL_asym_kit_objects& s = objects_.set;
    const uint8_t* data = key->data();
    const uint32_t length = key->length();
    uint32_t consumed = 0;
    const kit_result parsed =
        encrypting ? kit_pkey_public_from_binary(s.key_ctx, KIT_PKEY_BINARY_FORMAT, KIT_PKEY_TYPE_RSA, length, data,
                                                 &consumed, &s.key)
                   : kit_pkey_private_from_binary(s.key_ctx, KIT_PKEY_BINARY_FORMAT, KIT_PKEY_TYPE_RSA, length, data,
                                                  &consumed, &s.key);
    if (parsed != KIT_OK)
      throw ZYL_crypto_invalid_key_exception("Key data is invalid failed to create key", ZYL_E_INVALID_KEY);
    const uint32_t flags = encrypting ? KIT_ASYM_PUBLIC_ENCRYPT : KIT_ASYM_PRIVATE_DECRYPT;
    if (kit_cr_new(s.cr, KIT_CR_TYPE_ASYM, algorithm, flags, &s.object) != KIT_OK)
      fail_init("Failed to create cryptographic object");
    const kit_result ready = encrypting ? kit_asym_encrypt_init(s.object, s.key) : kit_asym_decrypt_init(s.object, s.key);
    if (ready != KIT_OK) fail_init("Failed to initialize cryptographic object");
    uint32_t block = 0;
    if (kit_cr_get_info(s.object, KIT_INFO_ASYM_BLOCK_SIZE, &block) != KIT_OK) fail_init("Failed to get block size");
    return block;
  }
  kit_object* object() { return objects_.set.object; }

 private:
  ZYL_kit_objects_scope<ZYL_asym_kit_objects> objects_;
};

// The chunk arithmetic divides by block - pad: a pad that leaves no room
// for data is refused.
uint32_t chunk_size(uint32_t block, uint32_t pad) {
  // With a block of 256, a pad of 11 leaves chunks of 245; a pad of 256 would give a zero divisor,
  // and a larger one would wrap around.
  if (pad >= block)
    throw ZYL_invalid_parameter_exception("the padding overhead is not below the block size",
                                          ZYL_E_INVALID_PARAMETER);
  return block - pad;
}

// Empties a buffer when the scope ends before done(): a failed decryption
// leaves neither part of a plaintext nor what the buffer held before.
class cleared_on_failure {
 public:
  explicit cleared_on_failure(ZYLi_buffer* b) : buffer_(b) {}
  ~cleared_on_failure() {
    if (!buffer_) return;
    // A destructor is noexcept by default, so an exception leaving it would terminate the program.
    try {
      buffer_->zero();
      buffer_->set_length(0, 0);
    } catch (...) {
      // A client's buffer that throws here keeps its zeroed storage.
    }
  }
  void done() { buffer_ = nullptr; }
  cleared_on_failure(const cleared_on_failure&) = delete;
  cleared_on_failure& operator=(const cleared_on_failure&) = delete;

 private:
  ZYLi_buffer* buffer_;
};

}  // namespace

ZYL_crypto_asym_encryptor::ZYL_crypto_asym_encryptor(ZYLi_factory* owner) : owner_(owner) {
  // Checked before add_ref: a throw here runs no destructor, so a reference taken earlier would
  // stay counted.
  ZYL_check_error_state();
  if (owner_) owner_->add_ref();
}

ZYL_crypto_asym_encryptor::~ZYL_crypto_asym_encryptor() {
  if (owner_) owner_->release();
  owner_ = nullptr;
}

void ZYL_crypto_asym_encryptor::encrypt(ZYLi_buffer* public_key, ZYLi_buffer* plain, ZYLi_crypto_enc_data* out,
                                        const char16_t* algorithm_name) {
  ZYL_check_error_state();
  encrypt_var_pad(public_key, plain, out, pkcs1_overhead, algorithm_name);
}

void ZYL_crypto_asym_encryptor::decrypt(ZYLi_buffer* private_key, ZYLi_crypto_enc_data* in, ZYLi_buffer* out) {
  ZYL_check_error_state();
  decrypt_var_pad(private_key, in, pkcs1_overhead, out);
}

void ZYL_crypto_asym_encryptor::block_sizes(ZYLi_buffer* public_key, uint32_t* block_size, uint32_t* max_plain,
                                            const char16_t* algorithm_name) {
  ZYL_check_error_state();
  ZYL_require_argument(public_key);
  ZYL_require_argument(block_size);
  ZYL_require_argument(max_plain);
  ZYL_require_argument(algorithm_name);
  const kit_error_scope errors;  // one error mark for every toolkit call below
  asym_objects kit;
  const uint32_t block = kit.open(public_key, true, ZYL_kit_algorithm_id(algorithm_name));
  *block_size = block;
  *max_plain = block - pkcs1_overhead;  // the toolkit takes no key of 11 bytes or fewer
}

uint32_t ZYL_crypto_asym_encryptor::algorithm_id(const char16_t* algorithm_name) {
  ZYL_check_error_state();
  return static_cast<uint32_t>(ZYL_kit_algorithm_id(algorithm_name));
}

void ZYL_crypto_asym_encryptor::encrypt_var_pad(ZYLi_buffer* public_key, ZYLi_buffer* plain,
                                                ZYLi_crypto_enc_data* out, uint32_t pad,
                                                const char16_t* algorithm_name) {
  ZYL_check_error_state();
  ZYL_require_argument(public_key);
  ZYL_require_argument(plain);
  ZYL_require_argument(out);
  ZYL_require_argument(algorithm_name);
  ZYL_require_argument(out->data());
  ZYL_refuse_record_alias(out, public_key, plain);

  const kit_error_scope errors;  // one error mark for every toolkit call below
  asym_objects kit;
  const int32_t id = ZYL_kit_algorithm_id(algorithm_name);
  const uint32_t block = kit.open(public_key, true, id);
  const uint32_t chunk = chunk_size(block, pad);
  const uint32_t length = plain->length();
  const uint64_t blocks = (uint64_t{length} + chunk - 1) / chunk;
  if (blocks * block > std::numeric_limits<uint32_t>::max()) fail_encryption();

  ZYLi_buffer* slots = out->data();
  cleared_on_failure guard(slots);
  slots->set_length(static_cast<uint32_t>(blocks * block), 0);
  const uint8_t* source = plain->data();
  uint32_t consumed = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t n = std::min(chunk, length - consumed);
    // Every chunk fills a whole slot, whatever length the toolkit reports.
    uint32_t room = block;
    if (kit_asym_encrypt(kit.object(), source + consumed, n, slots->data() + uint64_t{i} * block, &room) != KIT_OK)
      fail_encryption();
    consumed += n;
  }
  guard.done();
  out->set_algorithm(static_cast<uint32_t>(id));
  out->set_plain_length(length);
}

void ZYL_crypto_asym_encryptor::decrypt_var_pad(ZYLi_buffer* private_key, ZYLi_crypto_enc_data* in, uint32_t pad,
                                                ZYLi_buffer* out) {
  ZYL_check_error_state();
  ZYL_require_argument(private_key);
  ZYL_require_argument(in);
  ZYL_require_argument(out);
  ZYL_require_argument(in->data());
  ZYL_refuse_record_alias(in, private_key, out);
  if (out == private_key)
    throw ZYL_invalid_parameter_exception("the output buffer is also the key", ZYL_E_INVALID_PARAMETER);

  cleared_on_failure guard(out);
  const kit_error_scope errors;  // one error mark for every toolkit call below
  asym_objects kit;
  const uint32_t block = kit.open(private_key, false, static_cast<int32_t>(in->algorithm()));
  const uint32_t chunk = chunk_size(block, pad);
  ZYLi_buffer* slots = in->data();
  const uint32_t data_length = slots->length();
  const uint32_t plain_length = in->plain_length();
  // Encryption writes whole slots, and each gives back at most one chunk:
  // a record of another shape was not written by it.
  if (data_length % block != 0) fail_decryption();
  const uint32_t blocks = data_length / block;
  if (plain_length > uint64_t{blocks} * chunk) fail_decryption();

  out->set_length(plain_length, 0);
  // A peer's empty message is a whole block that yields nothing, and an
  // empty `out` may have no storage to point at: the toolkit, which wants
  // a place even for no room, is given one that takes nothing.
  uint8_t nowhere = 0;
  uint32_t written = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint8_t* slot = slots->data() + uint64_t{i} * block;
    uint32_t room = std::min(chunk, plain_length - written);
    uint8_t* const at = room ? out->data() + written : &nowhere;
    kit_result r = kit_asym_decrypt(kit.object(), slot, block, at, &room);
    if (r == KIT_ERR_ZERO_LENGTH || r == KIT_ERR_BAD_LENGTH)
      r = kit_asym_decrypt(kit.object(), slot, block - 1, at, &room);
    if (r != KIT_OK) fail_decryption();
    written += room;
  }
  if (written != plain_length) fail_decryption();
  guard.done();
}
