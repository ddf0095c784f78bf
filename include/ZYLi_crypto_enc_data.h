// The encrypted-data record: a ciphertext with the toolkit id of the
// algorithm that produced it and the length of the plaintext.
#pragma once
#include <cstdint>

#include "ZYLi_buffer.h"

class ZYL_VISIBLE ZYLi_crypto_enc_data : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_enc_data);
  virtual void set_plain_length(uint32_t n) = 0;
  virtual uint32_t plain_length() = 0;
  virtual void set_algorithm(uint32_t id) = 0;
  virtual uint32_t algorithm() = 0;
  // The record's own ciphertext buffer; no reference is added.
  virtual ZYLi_buffer* data() = 0;
};
