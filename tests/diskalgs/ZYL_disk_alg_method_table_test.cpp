// The four method tables as the disk product sees them: which entries each
// fills, the descriptors byte for byte, the status codes, and round trips
// through every transform entry.
#include "ZYL_disk_alg_method_table.h"

#include <gtest/gtest.h>

#include "ZYL_error_codes.h"
#include "disk_test_support.h"
#include "diskalgs/ZYL_disk_aes_256_cbc.h"
#include "diskalgs/ZYL_disk_kvaes_256_cbc.h"
#include "diskalgs/ZYL_disk_rc5.h"

namespace {

using namespace disk_test;

// One row of expected properties per cipher. The numeric fields up to aux_word feed the expected
// descriptor, and the last two steer checks that differ between ciphers.
struct cipher_case {
  const char* test_name;
  bool (*fill)(disk_alg_method_table*);
  uint32_t alg_id;
  const char16_t* name;
  uint32_t key_length;
  uint16_t min_key, max_key, block_size, context_size, aux_word;
  bool has_unsupported;   // entry 10
  uint32_t key_capacity;  // longest key set_key takes (AES: any, only 32 bytes used)
};

const cipher_case ciphers[] = {
    {"aes_256_cbc", ZYL_disk_aes_fill_table, 18, u"AES-256-CBC", 32, 32, 32, 16, 512, 24, true,
     UINT32_MAX},
    {"kvaes_256_cbc", ZYL_disk_kvaes_fill_table, 17, u"KVAES-256-CBC", 32, 32, 32, 16, 512, 24,
     false, UINT32_MAX},
    {"rc5_18", ZYL_disk_rc5_18_fill_table, 1, u"RC5-18", 8, 8, 128, 8, 256, 4, false, 128},
    {"rc5_12", ZYL_disk_rc5_12_fill_table, 0, u"RC5-12", 8, 8, 128, 8, 256, 4, false, 128},
};

// The descriptor as the table format lays it out, built field by field.
bytes expected_descriptor(const cipher_case& c) {
  // Starting from zeros makes the gaps part of the comparison: the two bytes at 0x110, the bytes
  // from 0x114 to the end, and the unused part of the name field must all be zero.
  bytes d(340, 0);
  auto put = [&](std::size_t off, uint32_t v, int n) {
    // Values are stored low byte first, so a context size of 512 becomes 00 02 at 0x10E.
    for (int i = 0; i < n; ++i) d[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0x000, c.alg_id, 4);
  for (std::size_t i = 0; c.name[i]; ++i) put(0x004 + 2 * i, c.name[i], 2);
  put(0x104, c.key_length, 4);
  put(0x108, c.min_key, 2);
  put(0x10A, c.max_key, 2);
  put(0x10C, c.block_size, 2);
  put(0x10E, c.context_size, 2);
  put(0x112, c.aux_word, 2);
  return d;
}

class method_table : public ::testing::TestWithParam<cipher_case> {
 protected:
  // Fills the table before keying, because set_key is called through it. The context has exactly
  // the cipher's size and is keyed with the shortest accepted key, 32 bytes for the AES ciphers
  // and 8 for RC5.
  void SetUp() override {
    std::memset(&t, 0xa5, sizeof t);  // the filler must zero what it leaves empty
    ASSERT_TRUE(GetParam().fill(&t));
    ctx.assign(GetParam().context_size, 0);
    key = random_bytes(GetParam().min_key, 31);
    ASSERT_EQ(t.set_key(static_cast<uint32_t>(key.size()), key.data(),
                        static_cast<uint32_t>(ctx.size()), ctx.data()),
              0u);
  }
  disk_alg_method_table t;
  bytes ctx, key;
};

TEST_P(method_table, fills_exactly_the_entries_of_its_cipher) {
  // Reads the table as an array of 23 pointers, which relies on its members being pointer-sized
  // and laid out without gaps. Entries 6 and 11 to 22 must be null for all four ciphers, and entry
  // 10 is set just where the row says so.
  const auto* e = reinterpret_cast<void* const*>(&t);
  for (int k = 0; k < 23; ++k) {
    const bool provided = (k <= 5) || (k >= 7 && k <= 9) || (k == 10 && GetParam().has_unsupported);
    EXPECT_EQ(e[k] != nullptr, provided) << "entry " << k;
  }
  if (GetParam().has_unsupported) {
    EXPECT_EQ(t.unsupported(), ZYL_E_DISK_NOT_SUPPORTED);
  }
}

TEST_P(method_table, describe_copies_the_descriptor_and_returns_out) {
  disk_alg_descriptor d;
  // Descriptor bytes that describe fails to write would keep 0xa5 and show up in the comparison.
  std::memset(&d, 0xa5, sizeof d);
  EXPECT_EQ(t.describe(&d), &d);
  const auto* p = reinterpret_cast<const uint8_t*>(&d);
  EXPECT_EQ(bytes(p, p + sizeof d), expected_descriptor(GetParam()));
}

TEST_P(method_table, set_key_checks_the_context_first_then_the_key_and_touches_nothing) {
  const cipher_case& c = GetParam();
  const bytes long_key = random_bytes(300, 32);
  bytes fresh(c.context_size + 64, 0x5a);
  const uint32_t size = c.context_size;
  // In the first case both the key and the context are too short, and the context code must win.
  // For RC5 that is a 7-byte key with a 255-byte context. The last case shows that spare context
  // room does not excuse an empty key.
  const struct {
    uint32_t key_len, ctx_size, code;
  } cases[] = {
      {c.min_key - 1u, size - 1, ZYL_E_DISK_CONTEXT_TOO_SMALL},
      {c.min_key, size - 1, ZYL_E_DISK_CONTEXT_TOO_SMALL},
      {c.min_key - 1u, size, ZYL_E_DISK_KEY_TOO_SHORT},
      {0, size + 64, ZYL_E_DISK_KEY_TOO_SHORT},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(t.set_key(k.key_len, long_key.data(), k.ctx_size, fresh.data()), k.code)
        << "key_len " << k.key_len << " ctx_size " << k.ctx_size;
    // A refused call must leave the buffer as it was. The same buffer serves all four cases, so a
    // stray write in one would also fail the later ones.
    EXPECT_EQ(fresh, bytes(c.context_size + 64, 0x5a));
  }
  EXPECT_EQ(t.set_key(c.min_key, long_key.data(), size, fresh.data()), 0u);
  EXPECT_EQ(slice(fresh, size, size + 64), bytes(64, 0x5a)) << "written past the context";
  // A longer key: the AES ciphers ignore what follows the 32nd byte, the RC5
  // ciphers take up to 128 bytes.
  const uint32_t longer = std::min<uint32_t>(c.key_capacity, 40);
  bytes other(c.context_size + 64, 0x5a);
  EXPECT_EQ(t.set_key(longer, long_key.data(), size, other.data()), 0u);
  if (c.key_capacity == UINT32_MAX) {
    EXPECT_EQ(other, fresh);
  }
}

TEST_P(method_table, clear_key_zeroes_the_whole_context_and_no_more) {
  const uint32_t size = GetParam().context_size;
  // The 16 bytes after the context are a guard that exposes clearing past its end.
  bytes c(size + 16, 0x77);
  EXPECT_EQ(t.clear_key(c.data()), 0u);
  EXPECT_EQ(slice(c, 0, size), bytes(size, 0));
  EXPECT_EQ(slice(c, size, size + 16), bytes(16, 0x77));
}

TEST_P(method_table, copy_key_context_copies_min_of_n_and_capacity) {
  const uint32_t size = GetParam().context_size;
  const bytes src = random_bytes(600, 33);
  // 600 exceeds both context sizes, so the capacity, 512 or 256, limits the copy. With 100 the
  // requested count limits it, and the rest of the context must keep its zeros.
  for (uint32_t n : {600u, 100u}) {
    bytes c(size + 16, 0);
    EXPECT_EQ(t.copy_key_context(n, src.data(), size, c.data()), 0u);
    const uint32_t copied = std::min(n, size);
    EXPECT_EQ(slice(c, 0, copied), slice(src, 0, copied)) << n;
    EXPECT_EQ(slice(c, copied, size + 16), bytes(size + 16 - copied, 0)) << n;
  }
}

// Each transform entry changes the data and undoes itself, in place and
// from a separate source buffer.
TEST_P(method_table, every_transform_entry_round_trips) {
  const uint32_t bs = GetParam().block_size;
  const uint8_t* c = ctx.data();
  for (uint32_t len : test_lengths) {
    for (uint32_t s : test_sectors) {
      SCOPED_TRACE(testing::Message() << "len " << len << " sector " << s);
      const bytes plain = random_bytes(3 * std::size_t(len), len * 7 + s);
      bytes d = slice(plain, 0, len);
      // Encryption goes through transform_buffer and decryption through transform_buffer_ex, so
      // the round trip also proves that the two entries agree. The sector pair below is mixed in
      // the same way.
      t.transform_buffer(1, c, s, len, d.data());
      if (len) {
        EXPECT_NE(d, slice(plain, 0, len));
      }
      t.transform_buffer_ex(0, c, s, len, d.data(), 0);
      EXPECT_EQ(d, slice(plain, 0, len));

      if (len) {
        bytes out(plain.size());
        t.transform_sectors_ex(1, c, s, len, 3, plain.data(), out.data(), 0);
        // RC5 leaves the partial block at the end of a sector alone in the sector entries, so a
        // sector shorter than one block comes out unchanged and cannot be expected to differ.
        if (len >= bs) {
          EXPECT_NE(out, plain);
        }
        t.transform_sectors(0, c, s, len, 3, out.data());
        EXPECT_EQ(out, plain);
      }

      // transform_with_iv accepts a length with a partial block for a single run, so such lengths
      // use a count of 1. With 8-byte blocks, 13 gives 1 and 16 gives 3.
      const uint32_t count = len % bs ? 1 : 3;
      const uint8_t iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      bytes out(std::size_t(len) * count);
      ASSERT_EQ(t.transform_with_iv(1, c, 16, iv, len, count, plain.data(), out.data()), 0u);
      if (len) {
        EXPECT_NE(out, slice(plain, 0, out.size()));
      }
      // Encryption read from a separate source, while decryption runs in place on the same buffer,
      // so both ways of calling are covered.
      ASSERT_EQ(t.transform_with_iv(0, c, 16, iv, len, count, out.data(), out.data()), 0u);
      EXPECT_EQ(out, slice(plain, 0, out.size()));
    }
  }
}

TEST_P(method_table, overlapping_buffers_transform_the_original_input) {
  const uint32_t bs = GetParam().block_size;
  const uint8_t* c = ctx.data();
  const uint32_t size = 4 * bs, count = 3, total = size * count;
  const bytes plain = random_bytes(total, 34);
  bytes by_sector = plain, by_iv = plain;
  t.transform_sectors(1, c, 9, size, count, by_sector.data());
  t.transform_with_iv(1, c, 4, plain.data(), size, count, by_iv.data(), by_iv.data());
  // The destination starts 5 bytes or one whole sector before or after the source. With a positive
  // shift, writing forward would overwrite input not yet read, so the result must match that of a
  // run on an intact copy.
  for (std::ptrdiff_t shift : {-5, 5, -int(size), int(size)}) {
    SCOPED_TRACE(shift);
    // One spare sector on each side keeps the largest shifts inside the buffer. With 16-byte
    // blocks it has 320 bytes, src starts at 64, and a shift of 64 ends exactly at 320.
    bytes buf(total + 2 * size, 0);
    uint8_t* src = buf.data() + size;
    std::copy(plain.begin(), plain.end(), src);
    t.transform_sectors_ex(1, c, 9, size, count, src, src + shift, 0);
    EXPECT_EQ(bytes(src + shift, src + shift + total), by_sector);
    // The previous call wrote over part of the source, so it must be restored before the next
    // entry is tried.
    std::copy(plain.begin(), plain.end(), src);
    const bytes iv = slice(plain, 0, 4);
    t.transform_with_iv(1, c, 4, iv.data(), size, count, src, src + shift);
    EXPECT_EQ(bytes(src + shift, src + shift + total), by_iv);
  }
}

TEST_P(method_table, transform_with_iv_refuses_a_run_of_partial_blocks_after_copying) {
  const uint32_t bad = GetParam().block_size + 4;
  const uint8_t* c = ctx.data();
  const bytes src = random_bytes(3 * bad, 35);
  // A count of 0 is refused too, so the length is judged even when there is nothing to transform.
  // For the other counts the destination must hold the plain source, because the copy happens
  // before the refusal.
  for (uint32_t count : {2u, 3u, 0u}) {
    bytes dst(src.size(), 0);
    EXPECT_EQ(t.transform_with_iv(1, c, 0, nullptr, bad, count, src.data(), dst.data()),
              ZYL_E_BAD_LENGTH)
        << count;
    EXPECT_EQ(slice(dst, 0, std::size_t(bad) * count), slice(src, 0, std::size_t(bad) * count));
  }
  bytes dst(src.size(), 0);
  // With a whole-block length a count of 0 succeeds and writes nothing.
  EXPECT_EQ(t.transform_with_iv(1, c, 0, nullptr, GetParam().block_size, 0, src.data(), dst.data()),
            0u);
  EXPECT_EQ(dst, bytes(src.size(), 0));
}

TEST_P(method_table, empty_runs_copy_nothing) {
  const bytes src = random_bytes(64, 36);
  bytes dst(64, 0xee);
  // Zero-length sectors and a zero sector count each succeed without touching the destination.
  EXPECT_EQ(t.transform_sectors_ex(1, ctx.data(), 5, 0, 4, src.data(), dst.data(), 0), 0u);
  EXPECT_EQ(t.transform_sectors_ex(1, ctx.data(), 5, 16, 0, src.data(), dst.data(), 0), 0u);
  EXPECT_EQ(dst, bytes(64, 0xee));
}

// Test names may hold letters, digits and underscores, so test_name is used here instead of the
// descriptor name with its hyphens.
INSTANTIATE_TEST_SUITE_P(ciphers, method_table, ::testing::ValuesIn(ciphers),
                         [](const auto& info) { return std::string(info.param.test_name); });

}  // namespace
