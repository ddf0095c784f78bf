// AES-256 encryption into encrypted-data records, under an IV derived from
// the caller's by encrypting it with the data key.
#pragma once
#include "ZYLi_crypto_sym_encryptor.h"
#include "crypto/ZYL_cipher_session.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_crypto_sym_encryptor : public ZYLi_crypto_sym_encryptor {
 public:
  explicit ZYL_crypto_sym_encryptor(ZYLi_factory* owner);
  ZYL_INSTANCE_FORWARDERS
  void encrypt(const char16_t* algorithm_name, ZYLi_buffer* key, ZYLi_buffer* plaintext,
               ZYLi_crypto_enc_data* record, ZYLi_buffer* iv) override;
  void decrypt(ZYLi_buffer* key, ZYLi_crypto_enc_data* record, ZYLi_buffer* plaintext,
               ZYLi_buffer* iv) override;
  uint32_t key_length_by_id(uint32_t algorithm_id) override;
  uint32_t key_length_by_name(const char16_t* algorithm_name) override;
  uint32_t algorithm_id(const char16_t* algorithm_name) override;
  virtual ~ZYL_crypto_sym_encryptor();
  virtual int32_t ref_count() { return counter_.ref_count(); }

  ZYL_crypto_sym_encryptor(const ZYL_crypto_sym_encryptor&) = delete;
  ZYL_crypto_sym_encryptor& operator=(const ZYL_crypto_sym_encryptor&) = delete;

 private:
  ZYLi_buffer* temporary_buffer();
  // The IV the cipher uses: `iv` (or zero bytes) cut or zero-extended to the
  // block size (to the key's length when the block size is 1), encrypted
  // with AES-256-ECB under the call's key into `out`. The block modes derive
  // it with the call's `cipher`, which has padding on and is keyed again
  // afterwards; CFB with the call's IV cipher.
  void derive_iv(ZYL_cipher_call& kit, kit_object* cipher, uint32_t block_size, ZYLi_buffer* key,
                 ZYLi_buffer* iv, ZYLi_buffer* out);

  ZYL_instance_impl counter_;
  ZYLi_factory* owner_;
  ZYL_cipher_session session_;
};
