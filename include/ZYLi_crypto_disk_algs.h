// The sector ciphers handed to the disk encryption product.
#pragma once
#include "ZYLi_instance.h"

class ZYL_VISIBLE ZYLi_crypto_disk_algs : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_crypto_disk_algs);
  // Installs the tables and runs the sector cipher's known-answer test;
  // non-zero on success.
  virtual int initialize() = 0;
};
