// The encrypted-data record handed out as "class ZYLi_crypto_enc_data".
#pragma once
#include "ZYLi_crypto_enc_data.h"
#include "core/object/ZYL_instance_impl.h"

// Holds the result of an encryption: the ciphertext buffer, the plaintext length and the algorithm
// id. The setters store values unchecked, so agreement between the three is up to the code that
// fills and reads the record.
class ZYL_crypto_enc_data : public ZYLi_crypto_enc_data {
 public:
  explicit ZYL_crypto_enc_data(ZYLi_factory* owner);
  ZYL_INSTANCE_FORWARDERS
  void set_plain_length(uint32_t n) override { stored_plain_length_ = n; }
  uint32_t plain_length() override { return stored_plain_length_; }
  void set_algorithm(uint32_t id) override { stored_algorithm_ = id; }
  uint32_t algorithm() override { return stored_algorithm_; }
  // Returned without an added reference; the pointer stays the same until the record is destroyed.
  ZYLi_buffer* data() override { return data_buffer_; }
  virtual ~ZYL_crypto_enc_data();
  virtual int32_t ref_count() { return counter_.ref_count(); }

  ZYL_crypto_enc_data(const ZYL_crypto_enc_data&) = delete;
  ZYL_crypto_enc_data& operator=(const ZYL_crypto_enc_data&) = delete;

 private:
  ZYL_instance_impl counter_;
  ZYLi_factory* owner_;
  ZYLi_buffer* data_buffer_ = nullptr;
  uint32_t stored_plain_length_ = 0;
  uint32_t stored_algorithm_ = 0;
};
