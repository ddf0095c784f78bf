// RSA encryption of buffers of any length, block by block, into
// encrypted-data records: "RSA_PKCS1" (PKCS#1 v1.5 padding) or
// "RSA_PKCS1_RAW" (no padding), "-" accepted for "_", case significant.
// Keys are DER: PKCS#1 RSAPublicKey to encrypt, RSAPrivateKey to decrypt.
//
// The record's data holds one slot of block size B (the modulus length)
// per plaintext chunk; a chunk is B - pad bytes, the last one shorter.
// A failed decryption leaves `out` empty, whatever made it fail.
#pragma once
#include <cstdint>

#include "ZYLi_buffer.h"
#include "ZYLi_crypto_enc_data.h"

class ZYL_VISIBLE ZYLi_crypto_asym_encryptor : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_asym_encryptor);
  // encrypt_var_pad and decrypt_var_pad with the PKCS#1 v1.5 overhead, 11.
  virtual void encrypt(ZYLi_buffer* public_key, ZYLi_buffer* plain, ZYLi_crypto_enc_data* out,
                       const char16_t* algorithm_name) = 0;
  virtual void decrypt(ZYLi_buffer* private_key, ZYLi_crypto_enc_data* in, ZYLi_buffer* out) = 0;
  // The key's block size and that less 11, whatever the algorithm named.
  virtual void block_sizes(ZYLi_buffer* public_key, uint32_t* block_size, uint32_t* max_plain,
                           const char16_t* algorithm_name) = 0;
  // The toolkit id of any name in the toolkit's table.
  virtual uint32_t algorithm_id(const char16_t* algorithm_name) = 0;
};

class ZYL_VISIBLE ZYLi_crypto_asym_encryptor_var_pad : public ZYLi_crypto_asym_encryptor {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_asym_encryptor_var_pad);
  // `pad`: the bytes of each block the padding takes; below the block size.
  virtual void encrypt_var_pad(ZYLi_buffer* public_key, ZYLi_buffer* plain, ZYLi_crypto_enc_data* out,
                               uint32_t pad, const char16_t* algorithm_name) = 0;
  // Note the argument order: `pad` before `out`.
  virtual void decrypt_var_pad(ZYLi_buffer* private_key, ZYLi_crypto_enc_data* in, uint32_t pad,
                               ZYLi_buffer* out) = 0;
};
