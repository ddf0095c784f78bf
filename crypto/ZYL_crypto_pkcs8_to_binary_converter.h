// The PKCS#8 to PKCS#1 converter handed out as
// "class ZYLi_crypto_pkcs8_to_binary_converter". It has no owner, checks no
// error state, and no destructor slot: release frees it.
#pragma once
#include "ZYLi_crypto_pkcs8_to_binary_converter.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_crypto_pkcs8_to_binary_converter final : public ZYLi_crypto_pkcs8_to_binary_converter {
 public:
  ZYL_crypto_pkcs8_to_binary_converter() = default;
  ZYL_INSTANCE_FORWARDERS
  void convert(ZYLi_buffer* pkcs8_in, ZYLi_buffer* binary_out) override;
  virtual int32_t ref_count() { return counter_.ref_count(); }

  ZYL_crypto_pkcs8_to_binary_converter(const ZYL_crypto_pkcs8_to_binary_converter&) = delete;
  ZYL_crypto_pkcs8_to_binary_converter& operator=(const ZYL_crypto_pkcs8_to_binary_converter&) = delete;

 private:
  ZYL_instance_impl counter_;
};
