// RSA-2048 key pairs (e = 65537, FIPS 186-3 generation), each checked by a
// pair-wise encryption test before it is kept, and their DER encodings.
#pragma once
#include <cstdint>

#include "ZYLi_buffer.h"

// The `format` argument of the exports. Any other value gives the PKCS#1
// form, as 0 does.
enum : uint32_t {
  ZYL_KEY_FORMAT_PKCS1 = 0,     // RSAPublicKey / RSAPrivateKey
  ZYL_KEY_FORMAT_KEY_INFO = 2,  // SubjectPublicKeyInfo / PKCS#8 PrivateKeyInfo (unencrypted)
};

class ZYL_VISIBLE ZYLi_crypto_asym_key_gen : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_asym_key_gen);
  // Makes a new pair from 256 bytes of the module's random source and keeps
  // it when its pair-wise test passes; on any failure the earlier pair stays.
  virtual void generate() = 0;
  // The kept pair's PKCS#1 DER forms, in the generator's own buffers: no
  // reference is added, and the next generate refills them.
  virtual ZYLi_buffer* public_key() = 0;
  virtual ZYLi_buffer* private_key() = 0;
  // Zeroes both buffers in place; their lengths stay.
  virtual void clear_keys() = 0;
};

class ZYL_VISIBLE ZYLi_crypto_asym_key_gen2 : public ZYLi_crypto_asym_key_gen {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_asym_key_gen2);
  // The kept key in the chosen encoding, into `out`; on failure `out`
  // keeps what it held.
  virtual void export_public_key(uint32_t format, ZYLi_buffer* out) = 0;
  virtual void export_private_key(uint32_t format, ZYLi_buffer* out) = 0;
};
