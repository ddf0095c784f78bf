// The sector ciphers handed to the disk encryption product: method tables
// that the client copies and calls itself, and the pre-boot images that
// carry the same ciphers into the real-mode environment before the
// operating system starts.
#pragma once
#include <cstdint>

#include "ZYL_disk_alg_method_table.h"
#include "ZYLi_instance.h"

class ZYL_VISIBLE ZYLi_crypto_disk_algs : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_disk_algs);
  // Installs the tables and runs the sector cipher's known-answer test
  // once; non-zero when the tables are installed. Later calls give the
  // first call's result.
  virtual int initialize() = 0;
  // 1 when table `index` was copied to out (184 bytes; out_size must be at
  // least that), 0 when there is no such table, out is too small or the
  // known-answer test failed. The copy stays usable after this object is
  // gone.
  virtual int get_method_table(uint32_t index, disk_alg_method_table* out, uint32_t out_size) = 0;
  // The size of the pre-boot image of cipher alg_id (0: none here); when buf
  // is not null, copies min(buf_size, size) bytes of it there. Call once
  // with a null buf to learn the size.
  virtual uint32_t get_preboot_image(uint32_t alg_id, uint8_t* buf, uint32_t buf_size) = 0;
};
