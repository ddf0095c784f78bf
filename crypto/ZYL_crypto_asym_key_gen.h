// RSA-2048 key pairs: seeded from the owner's random source, tested
// pair-wise before they are kept, held as PKCS#1 DER in two wiping buffers
// and exported in the chosen encoding.
#pragma once
#include "ZYLi_crypto_asym_key_gen.h"
#include "ZYLi_rand_source.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_crypto_asym_key_gen : public ZYLi_crypto_asym_key_gen2 {
 public:
  // The work area of the DER forms: far more than a 2048-bit pair needs.
  static constexpr uint32_t key_area_size = 4352;
  // What generate draws from the random source to seed the generation.
  static constexpr uint32_t seed_size = 256;

  // `fips` selects FIPS 186-3 generation and the pair-wise test; the
  // factory always passes true. Refuses in the error state, without an
  // owner and without a random source in the owner's tree.
  ZYL_crypto_asym_key_gen(ZYLi_factory* owner, bool fips);
  ZYL_INSTANCE_FORWARDERS
  void generate() override;
  ZYLi_buffer* public_key() override;
  ZYLi_buffer* private_key() override;
  void clear_keys() override;
  void export_public_key(uint32_t format, ZYLi_buffer* out) override;
  void export_private_key(uint32_t format, ZYLi_buffer* out) override;
  virtual ~ZYL_crypto_asym_key_gen();
  virtual int32_t ref_count() { return counter_.ref_count(); }

  ZYL_crypto_asym_key_gen(const ZYL_crypto_asym_key_gen&) = delete;
  ZYL_crypto_asym_key_gen& operator=(const ZYL_crypto_asym_key_gen&) = delete;

 private:
  void release_members() noexcept;
  void export_key(bool private_half, uint32_t format, ZYLi_buffer* out);

  ZYL_instance_impl counter_;
  ZYLi_buffer* public_key_buffer_ = nullptr;
  ZYLi_buffer* private_key_buffer_ = nullptr;
  ZYLi_rand_source* random_source_ = nullptr;
  ZYLi_factory* owner_;
  bool fips_;
};
