// SHA-1 and SHA-256 of one buffer by name; each call makes and frees its
// own toolkit objects.
#pragma once
#include "ZYLi_crypto_digest_gen.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_crypto_digest_gen : public ZYLi_crypto_digest_gen {
 public:
  // Refuses with 0xcc000009 in the error state.
  explicit ZYL_crypto_digest_gen(ZYLi_factory* owner);
  ZYL_INSTANCE_FORWARDERS
  void digest(ZYLi_buffer* data, ZYLi_buffer* out, const char16_t* algorithm_name) override;
  virtual ~ZYL_crypto_digest_gen();
  virtual int32_t ref_count() { return counter_.ref_count(); }

  ZYL_crypto_digest_gen(const ZYL_crypto_digest_gen&) = delete;
  ZYL_crypto_digest_gen& operator=(const ZYL_crypto_digest_gen&) = delete;

 private:
  ZYL_instance_impl counter_;
  ZYLi_factory* owner_;
};
