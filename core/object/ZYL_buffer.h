// The module's only byte buffer: storage grows to exactly the size asked for
// and, for a secure buffer, is zeroed before it goes back to the heap.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ZYLi_buffer.h"
#include "core/object/ZYL_instance_impl.h"

class ZYL_buffer : public ZYLi_buffer {
 public:
  explicit ZYL_buffer(int wipe) noexcept : wipe_(wipe) {}

  ZYL_INSTANCE_FORWARDERS
  void set_length(uint32_t n, int keep) override;
  void set_capacity(uint32_t n, int keep) override;
  uint8_t* grow(uint32_t n) override;
  uint32_t length() override { return length_; }
  uint8_t* data() override { return data_; }
  void zero() override;
  void assign_buffer(ZYLi_buffer* other) override;
  void assign_bytes(const void* p, uint32_t n) override;
  void append_wstring(const char16_t* s) override;
  void append_string(const char* s) override;
  void append_bytes(const void* p, uint32_t n) override;
  uint8_t byte_at(uint32_t i) override;
  int compare_bytes(const void* p, uint32_t n) override;
  int compare_buffer(ZYLi_buffer* other) override;
  virtual ~ZYL_buffer();
  virtual int32_t ref_count() { return counter_.ref_count(); }
  virtual void free_storage() noexcept;

  ZYL_buffer(const ZYL_buffer&) = delete;
  ZYL_buffer& operator=(const ZYL_buffer&) = delete;

 private:
  // Length of the result of appending n bytes; refuses a total past 2^32 - 1.
  uint32_t appended_length(std::size_t n) const;

  ZYL_instance_impl counter_;
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  int32_t wipe_;
};

// Zeroes n bytes in a way the compiler must not drop.
void ZYL_secure_zero(void* p, std::size_t n) noexcept;

#ifdef ZYL_TEST_SEAMS
// The heap the buffers use; tests replace it to watch what is freed.
struct ZYL_buffer_heap {
  void* (*allocate)(std::size_t n);
  void (*release)(void* p, std::size_t n);
};
ZYL_buffer_heap ZYL_buffer_set_heap(ZYL_buffer_heap heap);
#endif
