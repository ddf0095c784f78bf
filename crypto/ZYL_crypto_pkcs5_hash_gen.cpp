#include "crypto/ZYL_crypto_pkcs5_hash_gen.h"

#include <cstring>
#include <limits>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "crypto/ZYL_kit_objects.h"
#include "crypto/ZYL_service_arguments.h"
#include "toolkit/kit.h"

namespace {

[[noreturn]] void fail_init(const char* message) {
  throw ZYL_initialization_exception(message, ZYL_E_INITIALIZATION);
}

// A buffer's bytes as a toolkit item. An empty buffer is valid PBKDF2
// input even when it never held storage; the toolkit refuses null data.
kit_item item_of(ZYLi_buffer* b) {
  static const uint8_t no_bytes = 0;
  const uint8_t* data = b->data();
  const uint32_t length = b->length();
  return kit_item{length, data || length ? data : &no_bytes};
}

// The derivation object of one call, with its parameters set; the output
// area is the caller's, `key_room` bytes at the most.
class kdf_objects {
 public:
  kdf_objects(uint32_t iterations, uint32_t key_length, uint32_t key_room, ZYLi_buffer* password,
              const kit_item& salt) {
    ZYL_basic_kit_objects& s = objects_.set;
    ZYL_create_basic_kit_objects(&s);
    if (kit_cr_new(s.cr, KIT_CR_TYPE_KDF, KIT_ALG_PBKDF2_HMAC_SHA1, 0, &s.object) != KIT_OK)
      fail_init("Failed to create KDF object");
    if (kit_cr_set_info(s.object, KIT_INFO_KDF_ITERATIONS, &iterations) != KIT_OK)
      fail_init("Failed to set iteration count");
    if (key_length > key_room || kit_cr_set_info(s.object, KIT_INFO_KDF_KEY_LENGTH, &key_length) != KIT_OK)
      fail_init("Failed to set key length");
    const kit_item pw = item_of(password);
    if (kit_cr_set_info(s.object, KIT_INFO_KDF_PASSWORD, &pw) != KIT_OK) fail_init("Failed to set password");
    if (kit_cr_set_info(s.object, KIT_INFO_KDF_SALT, &salt) != KIT_OK) fail_init("Failed to set salt");
  }
  void derive(uint8_t* out) {
    if (kit_kdf_derive_key(objects_.set.object, out) != KIT_OK) fail_init("Call to kit_kdf_derive_key() failed.\n");
  }

 private:
  ZYL_kit_objects_scope<ZYL_basic_kit_objects> objects_;
};

}  // namespace

ZYL_crypto_pkcs5_hash_gen::ZYL_crypto_pkcs5_hash_gen(ZYLi_factory* owner) : owner_(owner) {
  ZYL_check_error_state();
  if (owner_) owner_->add_ref();
}

ZYL_crypto_pkcs5_hash_gen::~ZYL_crypto_pkcs5_hash_gen() {
  if (owner_) owner_->release();
  owner_ = nullptr;
}

void ZYL_crypto_pkcs5_hash_gen::derive_record(ZYLi_buffer* password, ZYL_pkcs5_hash_record* record) {
  ZYL_check_error_state();
  ZYL_require_argument(password);
  ZYL_require_argument(record);
  // The key area holds 512 bytes: a longer key would be written past the
  // client's record.
  kdf_objects kdf(record->iterations, record->key_length, max_record_key_length, password,
                  kit_item{sizeof record->salt, record->salt});
  std::memset(record->key, 0, sizeof record->key);
  kdf.derive(record->key);
  record->algorithm_id = KIT_ALG_PBKDF2_HMAC_SHA1;
}

void ZYL_crypto_pkcs5_hash_gen::derive(ZYLi_buffer* password, ZYLi_buffer* salt, uint32_t iterations,
                                       uint32_t key_length, uint32_t* algorithm_id, ZYLi_buffer* key) {
  ZYL_check_error_state();
  ZYL_require_argument(password);
  ZYL_require_argument(salt);
  ZYL_require_argument(algorithm_id);
  ZYL_require_argument(key);
  // Password and salt are copied into the toolkit object here, so `key`
  // may be either of them.
  kdf_objects kdf(iterations, key_length, std::numeric_limits<uint32_t>::max(), password, item_of(salt));
  key->set_length(key_length, 0);
  kdf.derive(key->data());
  *algorithm_id = KIT_ALG_PBKDF2_HMAC_SHA1;
}
