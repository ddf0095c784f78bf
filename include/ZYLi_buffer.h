// A growable byte buffer; every buffer the module hands out wipes its storage
// before giving it back to the heap.
#pragma once
#include <cstdint>

#include "ZYLi_instance.h"

class ZYL_VISIBLE ZYLi_buffer : public ZYLi_instance {
 public:
  ZYL_INTERFACE_NAME(ZYLi_buffer);
  virtual void set_length(uint32_t n, int keep) = 0;
  virtual void set_capacity(uint32_t n, int keep) = 0;
  virtual uint8_t* grow(uint32_t n) = 0;
  virtual uint32_t length() = 0;
  virtual uint8_t* data() = 0;
  virtual void zero() = 0;
  virtual void assign_buffer(ZYLi_buffer* other) = 0;
  virtual void assign_bytes(const void* p, uint32_t n) = 0;
  // UTF-16 code units in memory order, without the terminator.
  virtual void append_wstring(const char16_t* s) = 0;
  virtual void append_string(const char* s) = 0;
  virtual void append_bytes(const void* p, uint32_t n) = 0;
  virtual uint8_t byte_at(uint32_t i) = 0;
  virtual int compare_bytes(const void* p, uint32_t n) = 0;
  virtual int compare_buffer(ZYLi_buffer* other) = 0;
};
