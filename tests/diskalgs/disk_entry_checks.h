// Checks a cipher's transform entries against its oracle, over one table of
// lengths and sector numbers: encryption against the oracle's, decryption
// of unrelated data against the oracle's, the round trip, the in-place and
// the two-buffer forms, and the reserved argument ignored.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "ZYL_disk_alg_method_table.h"
#include "disk_test_support.h"

namespace disk_test {

// Holds a cipher's method table and keyed context beside oracle functions that give the expected
// bytes for one pass, one sector or one IV buffer. The three check functions below sweep lengths,
// sector numbers and counts, call the table's entries and compare the output with the oracle's,
// composed by the helpers in disk_test_support.h. The table and context are borrowed pointers, so
// they must outlive the checks. Encryption is compared with the oracle before the round trip, so
// two directions that are wrong in the same way cannot pass by undoing each other.
struct entry_oracles {
  const disk_alg_method_table* table;
  const uint8_t* ctx;
  // Used only to decide which lengths may be run as several buffers in the IV check.
  uint32_t block_size;
  // How often the buffer goes through buffer_pass; the oracle reverses the whole buffer between
  // passes, so 1 means no reversal.
  unsigned buffer_passes;
  // One pass of transform_buffer over a buffer with this sector number.
  std::function<bytes(bool encrypt, uint32_t sector, const bytes&)> buffer_pass;
  // One sector of a transform_sectors run.
  std::function<bytes(bool encrypt, uint32_t s, const bytes&)> run_sector;
  // One buffer of transform_with_iv under the caller's IV bytes.
  std::function<bytes(bool encrypt, const uint8_t* iv, uint32_t iv_len, const bytes&)> iv_buffer;
};

inline void expect_transform_buffer_matches(const entry_oracles& o) {
  const disk_alg_method_table& t = *o.table;
  for (uint32_t len : test_lengths) {
    for (uint32_t s : test_sectors) {
      SCOPED_TRACE(testing::Message() << "len " << len << " sector " << s);
      // Fixes the sector number, because every pass over one buffer uses the same one.
      const buffer_oracle pass = [&](bool e, const bytes& d) { return o.buffer_pass(e, s, d); };
      const bytes plain = random_bytes(len, len + s);
      bytes data = plain;
      // A failed ASSERT leaves the whole sweep, not just this length, since the comparisons after
      // it rely on the call having worked.
      ASSERT_EQ(t.transform_buffer(1, o.ctx, s, len, data.data()), 0u);
      EXPECT_EQ(data, oracle_passes(o.buffer_passes, pass, true, plain));
      bytes other = plain;
      ASSERT_EQ(t.transform_buffer_ex(1, o.ctx, s, len, other.data(), 0xdeadbeef), 0u);
      EXPECT_EQ(other, data);
      ASSERT_EQ(t.transform_buffer(0, o.ctx, s, len, data.data()), 0u);
      EXPECT_EQ(data, plain);
      bytes noise = random_bytes(len, 99 + len);
      const bytes expected = oracle_passes(o.buffer_passes, pass, false, noise);
      ASSERT_EQ(t.transform_buffer_ex(0, o.ctx, s, len, noise.data(), 0), 0u);
      EXPECT_EQ(noise, expected);
    }
  }
}

inline void expect_transform_sectors_matches(const entry_oracles& o) {
  const disk_alg_method_table& t = *o.table;
  for (uint32_t size : test_lengths) {
    if (size == 0) continue;
    for (uint32_t first : test_sectors) {
      // With first at 0xffffffff, a count of 3 gives sectors 0xffffffff, 0 and 1; the oracle's
      // 32-bit counter wraps the same way.
      for (uint32_t count : {1u, 3u}) {
        SCOPED_TRACE(testing::Message()
                     << "size " << size << " first " << first << " count " << count);
        const bytes src = random_bytes(std::size_t(size) * count, size ^ first);
        // Filled with a marker so that bytes the two-buffer form fails to write show up in the
        // comparison.
        bytes dst(src.size(), 0xee);
        ASSERT_EQ(t.transform_sectors_ex(1, o.ctx, first, size, count, src.data(), dst.data(),
                                         0xdeadbeef),
                  0u);
        // The lambda swaps arguments: oracle_sectors passes the sector number first, run_sector
        // takes the direction first.
        EXPECT_EQ(dst, oracle_sectors([&](uint32_t s, bool e,
                                          const bytes& d) { return o.run_sector(e, s, d); },
                                      true, first, size, src));
        bytes in_place = src;
        ASSERT_EQ(t.transform_sectors(1, o.ctx, first, size, count, in_place.data()), 0u);
        EXPECT_EQ(in_place, dst);
        ASSERT_EQ(t.transform_sectors(0, o.ctx, first, size, count, in_place.data()), 0u);
        EXPECT_EQ(in_place, src);
        // Decrypts the plain source, which was never encrypted, so this result rests on the oracle
        // and not on the round trip.
        ASSERT_EQ(t.transform_sectors_ex(0, o.ctx, first, size, count, src.data(), dst.data(), 0),
                  0u);
        EXPECT_EQ(dst, oracle_sectors([&](uint32_t s, bool e,
                                          const bytes& d) { return o.run_sector(e, s, d); },
                                      false, first, size, src));
      }
    }
  }
}

// iv_lens: the caller IV lengths to try (a null IV is always tried).
inline void expect_transform_with_iv_matches(const entry_oracles& o,
                                             std::initializer_list<uint32_t> iv_lens) {
  const disk_alg_method_table& t = *o.table;
  // 32 bytes, so no length in iv_lens may be larger.
  const bytes caller = random_bytes(32, 11);
  std::vector<std::pair<const uint8_t*, uint32_t>> ivs = {{nullptr, 16}};
  for (uint32_t n : iv_lens) ivs.push_back({caller.data(), n});
  for (const auto& [iv, iv_len] : ivs) {
    for (uint32_t len : test_lengths) {
      for (uint32_t count : {1u, 3u}) {
        // Several buffers are tried only when the length is a whole number of blocks. With 16-byte
        // blocks, 512 runs with counts 1 and 3, but 513 only with 1.
        if (count != 1 && len % o.block_size) continue;
        SCOPED_TRACE(testing::Message() << (iv ? "" : "null ") << "iv_len " << iv_len << " len "
                                        << len << " count " << count);
        const bytes src = random_bytes(std::size_t(len) * count, len + count);
        bytes dst(src.size());
        ASSERT_EQ(t.transform_with_iv(1, o.ctx, iv_len, iv, len, count, src.data(), dst.data()),
                  0u);
        // Ignores the sector number: each buffer of the run starts again from the same caller IV.
        auto one = [&](uint32_t, bool e, const bytes& d) { return o.iv_buffer(e, iv, iv_len, d); };
        // For a zero length the source is empty and the oracle's loop does not run; the 1 only
        // keeps its step from being zero.
        EXPECT_EQ(dst, oracle_sectors(one, true, 0, len ? len : 1, src));
        bytes back = dst;
        // Source and target are the same buffer here, which checks the in-place form; the next
        // call uses two.
        ASSERT_EQ(t.transform_with_iv(0, o.ctx, iv_len, iv, len, count, back.data(), back.data()),
                  0u);
        EXPECT_EQ(back, src);
        ASSERT_EQ(t.transform_with_iv(0, o.ctx, iv_len, iv, len, count, src.data(), dst.data()),
                  0u);
        EXPECT_EQ(dst, oracle_sectors(one, false, 0, len ? len : 1, src));
      }
    }
  }
}

}  // namespace disk_test
