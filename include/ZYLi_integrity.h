// The file integrity check.
#pragma once
#include <cstdint>

#include "ZYLi_instance.h"

// A source of bytes that a client supplies to check_source. Slots 0 and 1
// are never called by the check.
class ZYL_VISIBLE integrity_data_source : public ZYLi_instance {
 public:
  // Non-zero when exactly `length` bytes at `offset` were placed in `buf`.
  virtual int read(uint32_t offset, uint32_t length, uint8_t* buf) = 0;
  virtual uint32_t size() = 0;
};

class ZYL_VISIBLE ZYLi_integrity_check : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_integrity_check);
  virtual int self_test() = 0;
  virtual int check_source(integrity_data_source* source) = 0;
  virtual int check_file(const char* path) = 0;
  virtual int check_file_wide(const char16_t* path) = 0;
};
