// The integrity library's interfaces: the file integrity check, the byte
// sources a client can check with it, and the FIPS mode report.
#pragma once
#include <cstdint>

#include "ZYLi_instance.h"

// A source of bytes that a client supplies to check_source. Slots 0 and 1
// are never called by the check, which neither adds nor releases a
// reference.
class ZYL_VISIBLE integrity_data_source : public ZYLi_instance {
 public:
  // Non-zero when exactly `length` bytes at `offset` were placed in `buf`.
  virtual int read(uint32_t offset, uint32_t length, uint8_t* buf) = 0;
  virtual uint32_t size() = 0;
};

// Each check returns 1 when the file or source still holds the bytes its
// trailer record was sealed over, and 0 in every other case.
class ZYL_VISIBLE ZYLi_integrity_check : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_integrity_check);
  // The HMAC-SHA-256 known-answer test: 1 passed, 0 failed.
  virtual int self_test() = 0;
  // An exception thrown by the source's size() reaches the caller.
  virtual int check_source(integrity_data_source* source) = 0;
  virtual int check_file(const char* path) = 0;
  // A UTF-16 path; it is converted to UTF-8 for the file system.
  virtual int check_file_wide(const char16_t* path) = 0;
};

class ZYL_VISIBLE ZYLi_fips_mode : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_fips_mode);
  // 1: the module runs in FIPS mode.
  virtual int is_fips_mode() = 0;
};
