#include "entropy/ZYL_crypto_entropy_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ZYL_exception.h"

namespace {

constexpr uint32_t ring = ZYL_crypto_entropy_buffer::ring_size;

std::vector<uint8_t> read_all(ZYL_crypto_entropy_buffer& pool, uint32_t n) {
  std::vector<uint8_t> out(n);
  out.resize(pool.read(out.data(), n));
  return out;
}

TEST(entropy_buffer, new_pool_is_empty) {
  ZYL_crypto_entropy_buffer pool;
  uint8_t b = 0x5A;
  EXPECT_EQ(pool.read(&b, 1), 0u);
  EXPECT_EQ(pool.read(&b, 0), 0u);
  EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(pool.available(), 0u);
}

TEST(entropy_buffer, reads_empty_and_refill_in_order) {
  ZYL_crypto_entropy_buffer pool;
  const uint8_t first[] = {1, 2, 3, 4, 5};
  pool.add_bytes(first, 5);
  EXPECT_EQ(read_all(pool, 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(read_all(pool, 3), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(read_all(pool, 3), std::vector<uint8_t>{});
  const uint8_t second[] = {6, 7, 8, 9};
  pool.add_bytes(second, 4);
  EXPECT_EQ(pool.available(), 4u);
  EXPECT_EQ(read_all(pool, 10), (std::vector<uint8_t>{6, 7, 8, 9}));
}

TEST(entropy_buffer, reads_run_across_the_end_of_the_ring) {
  ZYL_crypto_entropy_buffer pool;
  // Zero bytes, so that what is folded in over them after the wrap reads
  // back unchanged.
  std::vector<uint8_t> lead(ring - 3, 0);
  pool.add_bytes(lead.data(), static_cast<uint32_t>(lead.size()));
  ASSERT_EQ(read_all(pool, ring - 3).size(), ring - 3);
  const uint8_t across[] = {1, 2, 3, 4, 5, 6, 7};
  pool.add_bytes(across, 7);
  // A read up to one byte before the end, one that takes that byte and
  // three after it, and one from the start that asks for more than there is.
  EXPECT_EQ(read_all(pool, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(read_all(pool, 4), (std::vector<uint8_t>{3, 4, 5, 6}));
  EXPECT_EQ(read_all(pool, 9), (std::vector<uint8_t>{7}));
  const uint8_t next = 8;
  pool.add_bytes(&next, 1);
  EXPECT_EQ(read_all(pool, 1), (std::vector<uint8_t>{8}));
}

TEST(entropy_buffer, input_beyond_the_ring_folds_into_its_start) {
  ZYL_crypto_entropy_buffer pool;
  std::vector<uint8_t> in(ring + 10);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  pool.add_bytes(in.data(), static_cast<uint32_t>(in.size()));
  EXPECT_EQ(pool.available(), ring);

  const std::vector<uint8_t> out = read_all(pool, ring + 5);
  ASSERT_EQ(out.size(), ring);
  // The ring starts zeroed, so each position is the XOR of what fell on it.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], in[i] ^ in[i + ring]) << i;
  EXPECT_TRUE(std::equal(out.begin() + 10, out.end(), in.begin() + 10));
  EXPECT_EQ(pool.available(), 0u);

  // The write position ran 10 bytes further ahead than the count says: the
  // next byte in is folded at offset 10 while the next read starts at 0.
  const uint8_t extra = 0xEE;
  pool.add_bytes(&extra, 1);
  EXPECT_EQ(read_all(pool, 1), std::vector<uint8_t>{static_cast<uint8_t>(in[0] ^ in[ring])});
}

TEST(entropy_buffer, bit_strings_accumulate_partial_bytes) {
  ZYL_crypto_entropy_buffer pool;
  const uint8_t a[] = {0xAB, 0x0C};
  const uint8_t b[] = {0xCD, 0x0E};
  pool.add_bit_string(a, 12);
  EXPECT_EQ(pool.available(), 1u);
  pool.add_bit_string(b, 12);
  EXPECT_EQ(read_all(pool, 8), (std::vector<uint8_t>{0xAB, 0xCD, 0xEC}));
}

TEST(entropy_buffer, bits_go_in_low_byte_first_and_at_most_64) {
  struct row {
    uint32_t nbits;
    std::vector<uint8_t> want;
  } rows[] = {
      {0, {}},
      {16, {0xF0, 0xDE}},
      {64, {0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}},
      // More bits than the value holds add nothing more.
      {100, {0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}},
  };
  for (const auto& r : rows) {
    ZYL_crypto_entropy_buffer pool;
    pool.add_bits(0x123456789ABCDEF0ull, r.nbits);
    EXPECT_EQ(pool.available(), r.want.size()) << r.nbits;
    EXPECT_EQ(read_all(pool, 16), r.want) << r.nbits;
  }
}

TEST(entropy_buffer, allocation_failure_throws) {
  ZYL_crypto_entropy_buffer_refuse_allocation(true);
  try {
    ZYL_crypto_entropy_buffer pool;
    ADD_FAILURE() << "no exception";
  } catch (const ZYL_out_of_memory_exception& e) {
    EXPECT_EQ(e.code(), ZYL_E_OUT_OF_MEMORY);
    EXPECT_STREQ(e.what(), "[0xCC000004] Unable to allocate entropy buffer");
  }
  ZYL_crypto_entropy_buffer_refuse_allocation(false);
}

bool g_freed_ring_was_zero = false;
uint32_t g_freed_size = 0;

TEST(entropy_buffer, ring_is_wiped_before_it_is_freed) {
  ZYL_crypto_entropy_buffer_watch_free([](const uint8_t* data, uint32_t n) {
    g_freed_size = n;
    g_freed_ring_was_zero = std::all_of(data, data + n, [](uint8_t b) { return b == 0; });
  });
  {
    ZYL_crypto_entropy_buffer pool;
    std::vector<uint8_t> in(ring, 0xA5);
    pool.add_bytes(in.data(), ring);
  }
  ZYL_crypto_entropy_buffer_watch_free(nullptr);
  EXPECT_EQ(g_freed_size, ring);
  EXPECT_TRUE(g_freed_ring_was_zero);
}

}  // namespace
