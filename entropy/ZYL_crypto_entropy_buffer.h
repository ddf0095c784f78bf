// The entropy pool: a 64 KiB ring into which incoming bits are folded by XOR
// and from which bytes are read out in the order they came in.
#pragma once
#include <cstdint>

class ZYL_crypto_entropy_buffer {
 public:
  static constexpr uint32_t ring_size = 65536;

  // Allocates the ring, zeroed, so the first pass comes out as it went in.
  // Throws ZYL_out_of_memory_exception 0xcc000004 when it can't.
  ZYL_crypto_entropy_buffer();
  // Wipes the ring before it goes back to the heap.
  ~ZYL_crypto_entropy_buffer();
  ZYL_crypto_entropy_buffer(const ZYL_crypto_entropy_buffer&) = delete;
  ZYL_crypto_entropy_buffer& operator=(const ZYL_crypto_entropy_buffer&) = delete;

  // Folds `n` bytes in at the write position; `available` grows by n, up to
  // the ring's size.
  virtual void add_bytes(const uint8_t* bytes, uint32_t n);
  // The low `nbits` bits of `value` (at most 64), low byte first.
  virtual void add_bits(uint64_t value, uint32_t nbits);
  // nbits / 8 whole bytes, then the next byte's bits into the accumulator,
  // which gives out at most one byte per call.
  virtual void add_bit_string(const uint8_t* bytes, uint32_t nbits);
  // Copies up to `n` available bytes out; the ring is not changed.
  virtual uint32_t read(uint8_t* out, uint32_t n);

  uint32_t available() const noexcept { return available_; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = ring_size;
  uint8_t* write_pos_ = nullptr;
  uint8_t* read_pos_ = nullptr;
  uint32_t available_ = 0;
  uint16_t bit_acc_ = 0;
  uint8_t bit_count_ = 0;
};

#ifdef ZYL_TEST_SEAMS
// Makes every later ring allocation fail.
void ZYL_crypto_entropy_buffer_refuse_allocation(bool refuse) noexcept;
// Called with the ring just before it goes back to the heap (null: none).
void ZYL_crypto_entropy_buffer_watch_free(void (*watch)(const uint8_t* data, uint32_t n)) noexcept;
#endif
