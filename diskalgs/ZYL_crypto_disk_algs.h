// The disk algorithms object: the installed sector-cipher method tables and
// the pre-boot images, for the disk encryption product.
//
// Restricted (the only mode the dynamic factory builds): one table,
// AES-256-CBC, whose entries 1 to 5 are the guards that refuse work in the
// error state, and the AES-256-CBC image. Unrestricted: the four tables in
// the order AES-256-CBC, RC5-12, RC5-18, KVAES-256-CBC, unguarded, and the
// four images.
#pragma once
#include <cstdint>
#include <mutex>

#include "ZYLi_crypto_disk_algs.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_crypto_disk_algs : public ZYLi_crypto_disk_algs {
 public:
  explicit ZYL_crypto_disk_algs(int32_t restricted) noexcept;

  ZYL_INSTANCE_FORWARDERS
  int initialize() override;
  int get_method_table(uint32_t index, disk_alg_method_table* out, uint32_t out_size) override;
  uint32_t get_preboot_image(uint32_t alg_id, uint8_t* buf, uint32_t buf_size) override;
  virtual ~ZYL_crypto_disk_algs() = default;
  virtual int32_t ref_count() { return counter_.ref_count(); }
  // Fills the tables and runs the known-answer test, once per object: every
  // later call gives the first call's result. Calls that meet the first one
  // wait for it.
  virtual int install_tables();

  ZYL_crypto_disk_algs(const ZYL_crypto_disk_algs&) = delete;
  ZYL_crypto_disk_algs& operator=(const ZYL_crypto_disk_algs&) = delete;

  static constexpr uint32_t max_tables = 256;

 private:
  ZYL_instance_impl counter_;
  disk_alg_method_table tables_[max_tables] = {};
  uint32_t table_count_ = 0;  // tables_[i] is valid for i < table_count_
  int32_t initialized_ = 0;   // 1 from the first install_tables on, also when it failed
  const int32_t restricted_;
  std::mutex install_lock_;   // serialises install_tables
};
