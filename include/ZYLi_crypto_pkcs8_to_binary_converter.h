// Turns an unencrypted PKCS#8 PrivateKeyInfo (DER) of an RSA key into the
// key's PKCS#1 RSAPrivateKey DER, the form the RSA services take; at most
// 4352 bytes. Works in the module's error state too.
#pragma once
#include "ZYLi_buffer.h"

class ZYL_VISIBLE ZYLi_crypto_pkcs8_to_binary_converter : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_pkcs8_to_binary_converter);
  static constexpr uint32_t max_binary_length = 4352;
  virtual void convert(ZYLi_buffer* pkcs8_in, ZYLi_buffer* binary_out) = 0;
};
