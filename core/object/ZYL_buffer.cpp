/*
 * Implements a growable byte buffer in which length_ counts the bytes in use and capacity_ the
 * size of the block. Assigning and appending check their arguments, go through set_length() and
 * then copy; set_capacity() is where a block is replaced. It allocates the new block before giving
 * up the old one, so a failed allocation leaves the buffer unchanged. Pointers from data() or
 * grow() are valid only until the block is next replaced or freed.
 */
#include "core/object/ZYL_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "ZYL_exception.h"

void ZYL_secure_zero(void* p, std::size_t n) noexcept {
  if (!p || n == 0) return;
  std::memset(p, 0, n);
  // The memory is about to be freed: keep the stores.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

namespace {

void* heap_allocate(std::size_t n) { return std::malloc(n); }
void heap_release(void* p, std::size_t) { std::free(p); }

#ifdef ZYL_TEST_SEAMS
ZYL_buffer_heap g_heap{heap_allocate, heap_release};
void* allocate(std::size_t n) { return g_heap.allocate(n); }
void release_block(void* p, std::size_t n) { g_heap.release(p, n); }
#else
void* allocate(std::size_t n) { return heap_allocate(n); }
void release_block(void* p, std::size_t n) { heap_release(p, n); }
#endif

[[noreturn]] void throw_null_pointer() {
  throw ZYL_invalid_parameter_exception("null pointer", ZYL_E_INVALID_PARAMETER);
}

[[noreturn]] void throw_invalid_parameter() {
  throw ZYL_invalid_parameter_exception("invalid parameter", ZYL_E_INVALID_PARAMETER);
}

}  // namespace

#ifdef ZYL_TEST_SEAMS
ZYL_buffer_heap ZYL_buffer_set_heap(ZYL_buffer_heap heap) {
  ZYL_buffer_heap old = g_heap;
  g_heap = heap;
  return old;
}
#endif

ZYL_buffer::~ZYL_buffer() { free_storage(); }

void ZYL_buffer::free_storage() noexcept {
  if (!data_) return;
  // Wipes the whole capacity, since bytes past a shortened length are still in the block.
  if (wipe_) ZYL_secure_zero(data_, capacity_);
  release_block(data_, capacity_);
  // length_ and capacity_ keep their old values here; a caller that goes on using the buffer must
  // set both.
  data_ = nullptr;
}

void ZYL_buffer::set_capacity(uint32_t n, int keep) {
  if (n == capacity_) return;
  if (n == 0) {
    free_storage();
    length_ = 0;
    capacity_ = 0;
    return;
  }
  auto* block = static_cast<uint8_t*>(allocate(n));
  if (!block) throw ZYL_out_of_memory_exception("can't allocate memory", ZYL_E_OUT_OF_MEMORY);
  std::memset(block, 0, n);
  if (data_) {
    // Copies only what fits: with length 10 and a new capacity of 6, six bytes are kept and the
    // length becomes 6 below. Without `keep` the new block stays zero, but the length is still
    // only cut, not reset.
    if (keep) std::memcpy(block, data_, length_ < n ? length_ : n);
    free_storage();
  }
  data_ = block;
  capacity_ = n;
  if (length_ > n) length_ = n;
}

void ZYL_buffer::set_length(uint32_t n, int keep) {
  // Shrinking never reallocates. Going from length 10 to 4 and back to 10 brings the earlier bytes
  // into view again, not zeros.
  if (capacity_ < n) set_capacity(n, keep);
  length_ = n;
}

uint32_t ZYL_buffer::appended_length(std::size_t n) const {
  // Subtracting avoids the wrap that adding could cause: with length_ 16 the limit is 0xFFFFFFEF,
  // so an n of 0xFFFFFFF0 is refused.
  if (n > std::numeric_limits<uint32_t>::max() - length_)
    throw ZYL_out_of_memory_exception("can't allocate memory", ZYL_E_OUT_OF_MEMORY);
  return static_cast<uint32_t>(length_ + n);
}

uint8_t* ZYL_buffer::grow(uint32_t n) {
  const uint32_t old = length_;
  set_length(appended_length(n), 1);
  // Points at the first added byte. Added bytes are zero when a new block was allocated; within
  // the old capacity they hold whatever was there.
  return data_ + old;
}

void ZYL_buffer::zero() {
  // Clears the full capacity and leaves the length as it is.
  if (data_) std::memset(data_, 0, capacity_);
}

void ZYL_buffer::assign_buffer(ZYLi_buffer* other) {
  if (!other) throw_null_pointer();
  if (other == this) return;  // assigning a buffer to itself changes nothing
  const uint32_t n = other->length();
  assign_bytes(other->data(), n);
}

void ZYL_buffer::assign_bytes(const void* p, uint32_t n) {
  if (n != 0 && !p) throw_null_pointer();
  const auto* src = static_cast<const uint8_t*>(p);
  // A source inside this buffer's block must fit the block: a larger count
  // would read past it, and the growth would wipe the source first.
  if (src && data_ && src >= data_ && src < data_ + capacity_ &&
      n > capacity_ - static_cast<std::size_t>(src - data_))
    throw_invalid_parameter();
  // A source inside the block that passed the check has n within capacity_, so the block stays in
  // place and src stays valid. With capacity 16 and a source at offset 4, n can be at most 12.
  set_length(n, 1);
  if (src && n) std::memmove(data_, src, n);
}

void ZYL_buffer::append_bytes(const void* p, uint32_t n) {
  if (n == 0) return;
  if (!p) throw_null_pointer();
  const uint32_t total = appended_length(n);
  const auto* src = static_cast<const uint8_t*>(p);
  if (total > capacity_ && data_ && src >= data_ && src < data_ + capacity_) {
    // Appending the buffer's own bytes: read them from the new block, where
    // the kept bytes are copied, not from the old one that is wiped.
    const std::size_t offset = static_cast<std::size_t>(src - data_);
    // n is compared first because length_ - n would wrap otherwise. With length and capacity 8,
    // appending 4 bytes from offset 2 passes, and they are read again at offset 2 of the new
    // 12-byte block.
    if (n > length_ || offset > length_ - n) throw_invalid_parameter();
    const uint32_t old = length_;
    set_length(total, 1);
    std::memcpy(data_ + old, data_ + offset, n);
    return;
  }
  const uint32_t old = length_;
  set_length(total, 1);
  std::memmove(data_ + old, src, n);
}

void ZYL_buffer::append_string(const char* s) {
  if (!s) throw_null_pointer();
  const std::size_t n = std::strlen(s);
  // Called only for its check: the size must be refused before the cast below could cut it to 32
  // bits.
  appended_length(n);
  append_bytes(s, static_cast<uint32_t>(n));
}

void ZYL_buffer::append_wstring(const char16_t* s) {
  if (!s) throw_null_pointer();
  std::size_t units = 0;
  while (s[units]) ++units;
  // Bounds the units so that the doubled byte count fits 32 bits. The terminator is not appended.
  if (units > std::numeric_limits<uint32_t>::max() / 2)
    throw ZYL_out_of_memory_exception("can't allocate memory", ZYL_E_OUT_OF_MEMORY);
  appended_length(units * 2);
  append_bytes(s, static_cast<uint32_t>(units * 2));
}

uint8_t ZYL_buffer::byte_at(uint32_t i) {
  // Checked against the length, not the capacity, so an empty buffer without a block is refused
  // too.
  if (i >= length_)
    throw ZYL_invalid_parameter_exception("invalid index into buffer", ZYL_E_INVALID_PARAMETER);
  return data_[i];
}

int ZYL_buffer::compare_bytes(const void* p, uint32_t n) {
  if (length_ == 0 && n == 0) return 0;
  // Length decides before content: a 3-byte buffer compares greater than any 2 bytes. Bytes are
  // looked at only for equal lengths.
  if (n != length_) return n < length_ ? 1 : -1;
  if (!p) throw_null_pointer();
  const int c = std::memcmp(data_, p, length_);
  return c == 0 ? 0 : (c > 0 ? 1 : -1);
}

int ZYL_buffer::compare_buffer(ZYLi_buffer* other) {
  if (!other) throw_null_pointer();
  const uint32_t n = other->length();
  return compare_bytes(other->data(), n);
}
