// RSA encryption into encrypted-data records, one block-size slot per
// plaintext chunk; built for both "class ZYLi_crypto_asym_encryptor" and
// "class ZYLi_crypto_asym_encryptor_var_pad".
#pragma once
#include "ZYLi_crypto_asym_encryptor.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_crypto_asym_encryptor : public ZYLi_crypto_asym_encryptor_var_pad {
 public:
  // The overhead of PKCS#1 v1.5 encryption padding.
  static constexpr uint32_t pkcs1_overhead = 11;
  // What every failure of a decryption reports, whichever check failed.
  static constexpr const char* decryption_failure = "Failed to decrypt data";

  explicit ZYL_crypto_asym_encryptor(ZYLi_factory* owner);
  ZYL_INSTANCE_FORWARDERS
  void encrypt(ZYLi_buffer* public_key, ZYLi_buffer* plain, ZYLi_crypto_enc_data* out,
               const char16_t* algorithm_name) override;
  void decrypt(ZYLi_buffer* private_key, ZYLi_crypto_enc_data* in, ZYLi_buffer* out) override;
  void block_sizes(ZYLi_buffer* public_key, uint32_t* block_size, uint32_t* max_plain,
                   const char16_t* algorithm_name) override;
  uint32_t algorithm_id(const char16_t* algorithm_name) override;
  void encrypt_var_pad(ZYLi_buffer* public_key, ZYLi_buffer* plain, ZYLi_crypto_enc_data* out, uint32_t pad,
                       const char16_t* algorithm_name) override;
  void decrypt_var_pad(ZYLi_buffer* private_key, ZYLi_crypto_enc_data* in, uint32_t pad,
                       ZYLi_buffer* out) override;
  virtual ~ZYL_crypto_asym_encryptor();
  virtual int32_t ref_count() { return counter_.ref_count(); }

  ZYL_crypto_asym_encryptor(const ZYL_crypto_asym_encryptor&) = delete;
  ZYL_crypto_asym_encryptor& operator=(const ZYL_crypto_asym_encryptor&) = delete;

 private:
  ZYL_instance_impl counter_;
  ZYLi_factory* owner_;
};
