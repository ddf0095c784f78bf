// AES-256 in CBC, CFB (128-bit feedback) or ECB mode, chosen by name
// ("AES-256-CBC" or "AES_256_CBC"; case matters). The caller's IV is never
// used as it is: it is brought to the block length and encrypted under the
// data key first.
#pragma once
#include <cstdint>

#include "ZYLi_buffer.h"
#include "ZYLi_crypto_enc_data.h"

class ZYL_VISIBLE ZYLi_crypto_sym_encryptor : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_sym_encryptor);
  // `iv` may be null.
  virtual void encrypt(const char16_t* algorithm_name, ZYLi_buffer* key, ZYLi_buffer* plaintext,
                       ZYLi_crypto_enc_data* record, ZYLi_buffer* iv) = 0;
  virtual void decrypt(ZYLi_buffer* key, ZYLi_crypto_enc_data* record, ZYLi_buffer* plaintext,
                       ZYLi_buffer* iv) = 0;
  virtual uint32_t key_length_by_id(uint32_t algorithm_id) = 0;
  virtual uint32_t key_length_by_name(const char16_t* algorithm_name) = 0;
  virtual uint32_t algorithm_id(const char16_t* algorithm_name) = 0;
};
