/*
 * Folds incoming bits into a ring by XOR and copies bytes out in order of arrival. Bits pass from
 * add_bits through add_bit_string to add_bytes, while leftovers wait in an accumulator until they
 * fill a byte. Write and read positions move separately, and available_ limits each read. Nothing
 * here locks, so callers must serialise their calls.
 */
#include "entropy/ZYL_crypto_entropy_buffer.h"

#include <atomic>
#include <cstring>
#include <new>

#include "ZYL_exception.h"
#include "core/object/ZYL_buffer.h"

namespace {
#ifdef ZYL_TEST_SEAMS
std::atomic<bool> g_refuse_allocation{false};
std::atomic<void (*)(const uint8_t*, uint32_t)> g_watch_free{nullptr};
bool allocation_refused() { return g_refuse_allocation.load(); }
void watch_free(const uint8_t* data, uint32_t n) {
  if (auto watch = g_watch_free.load()) watch(data, n);
}
#else
constexpr bool allocation_refused() { return false; }
void watch_free(const uint8_t*, uint32_t) {}
#endif
}  // namespace

ZYL_crypto_entropy_buffer::ZYL_crypto_entropy_buffer() {
  if (!allocation_refused()) data_ = new (std::nothrow) uint8_t[ring_size]();
  // A refused allocation and a failed one both leave data_ null and end here.
  if (!data_) throw ZYL_out_of_memory_exception("Unable to allocate entropy buffer", ZYL_E_OUT_OF_MEMORY);
  write_pos_ = read_pos_ = data_;
}

ZYL_crypto_entropy_buffer::~ZYL_crypto_entropy_buffer() {
  if (data_) {
    ZYL_secure_zero(data_, capacity_);
    watch_free(data_, capacity_);
    delete[] data_;
  }
}

void ZYL_crypto_entropy_buffer::add_bytes(const uint8_t* bytes, uint32_t n) {
  // The sum is 64-bit so that a large n can't wrap it: 65530 + 10 gives 65540, which is clamped to
  // 65536.
  const uint64_t grown = static_cast<uint64_t>(available_) + n;
  available_ = grown < capacity_ ? static_cast<uint32_t>(grown) : capacity_;
  uint8_t* const end = data_ + capacity_;
  for (uint32_t i = 0; i < n; ++i) {
    *write_pos_ ^= bytes[i];
    if (++write_pos_ == end) write_pos_ = data_;
  }
}

void ZYL_crypto_entropy_buffer::add_bit_string(const uint8_t* bytes, uint32_t nbits) {
  add_bytes(bytes, nbits / 8);
  const uint32_t r = nbits % 8;
  if (r == 0) return;
  // bit_count_ is below 8 between calls, so the shifted byte fits in 16 bits. 7 pending and 7 new
  // bits make 14: one byte goes out and 6 stay.
  bit_acc_ = static_cast<uint16_t>(bit_acc_ | static_cast<uint16_t>(bytes[nbits / 8]) << bit_count_);
  bit_count_ = static_cast<uint8_t>(bit_count_ + r);
  if (bit_count_ >= 8) {
    const uint8_t full = static_cast<uint8_t>(bit_acc_ & 0xFF);
    add_bytes(&full, 1);
    bit_acc_ = static_cast<uint16_t>(bit_acc_ >> 8);
    bit_count_ = static_cast<uint8_t>(bit_count_ - 8);
  }
}

void ZYL_crypto_entropy_buffer::add_bits(uint64_t value, uint32_t nbits) {
  // A 64-bit value holds no more than 64 bits: more would add zero bytes
  // that count as entropy without changing the ring.
  if (nbits > 64) nbits = 64;
  // 20 bits go in as 8, 8 and 4: whole bytes bypass the accumulator, the last 4 wait in it.
  while (nbits != 0) {
    const uint32_t k = nbits < 8 ? nbits : 8;
    const uint8_t low = static_cast<uint8_t>(value & 0xFF);
    add_bit_string(&low, k);
    value >>= k;
    nbits -= k;
  }
}

uint32_t ZYL_crypto_entropy_buffer::read(uint8_t* out, uint32_t n) {
  const uint32_t k = n < available_ ? n : available_;
  if (k == 0) return 0;
  // At most two runs: up to the end of the ring, then from its start.
  const uint32_t to_end = static_cast<uint32_t>(data_ + capacity_ - read_pos_);
  const uint32_t first = k < to_end ? k : to_end;
  std::memcpy(out, read_pos_, first);
  std::memcpy(out + first, data_, k - first);
  // With 6 bytes left before the end and k = 10, the position becomes data_ + 4; an exact fit
  // returns it to data_.
  read_pos_ = first == to_end ? data_ + (k - first) : read_pos_ + first;
  available_ -= k;
  return k;
}

#ifdef ZYL_TEST_SEAMS
void ZYL_crypto_entropy_buffer_refuse_allocation(bool refuse) noexcept { g_refuse_allocation.store(refuse); }
void ZYL_crypto_entropy_buffer_watch_free(void (*watch)(const uint8_t*, uint32_t)) noexcept {
  g_watch_free.store(watch);
}
#endif
