// PBKDF2 with HMAC-SHA1, over the client's record (first interface) or
// over buffers (second interface); one object, one counter.
#pragma once
#include "ZYLi_crypto_pkcs5_hash_gen.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_crypto_pkcs5_hash_gen : public ZYLi_crypto_pkcs5_hash_gen, public ZYLi_crypto_pkcs5_hash_gen2 {
 public:
  // The record's key area.
  static constexpr uint32_t max_record_key_length = sizeof(ZYL_pkcs5_hash_record::key);

  explicit ZYL_crypto_pkcs5_hash_gen(ZYLi_factory* owner);
  ZYL_INSTANCE_FORWARDERS
  void derive_record(ZYLi_buffer* password, ZYL_pkcs5_hash_record* record) override;
  virtual ~ZYL_crypto_pkcs5_hash_gen();
  virtual int32_t ref_count() { return counter_.ref_count(); }
  void derive(ZYLi_buffer* password, ZYLi_buffer* salt, uint32_t iterations, uint32_t key_length,
              uint32_t* algorithm_id, ZYLi_buffer* key) override;

  ZYL_crypto_pkcs5_hash_gen(const ZYL_crypto_pkcs5_hash_gen&) = delete;
  ZYL_crypto_pkcs5_hash_gen& operator=(const ZYL_crypto_pkcs5_hash_gen&) = delete;

 private:
  ZYL_instance_impl counter_;
  ZYLi_factory* owner_;
};
