/*
 * Checks the two RC5 disk ciphers against a model that drives libtomcrypt's block function with
 * subkeys read straight from the context. For each block the model picks a window into the
 * 256-byte context, loads it as a key schedule, and chains from a seed made of the sector number.
 * The fixture loads a random context through copy_key_context and passes oracles built on that
 * model to the shared check functions. Further tests cover partial sectors and key limits, and the
 * last ones place expanded schedules in the context to reproduce Rivest's published examples.
 */
#include "diskalgs/ZYL_disk_rc5.h"

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include "ZYL_error_codes.h"
#include "disk_entry_checks.h"
#include "disk_test_support.h"
#include "diskalgs/ZYL_disk_scheme_constants.h"

namespace {

using namespace disk_test;

// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// How one of the two ciphers reads its context, stated independently of the
// module: the window of block j and whether subkey indices wrap at 32 words.
struct rc5_model {
  const char* name;
  bool (*fill)(disk_alg_method_table*);
  int rounds;
  // Gives the byte offset in the context where block j, counted from the start of the sector,
  // finds its first subkey.
  unsigned (*window)(std::size_t j);
  // With 18 rounds a block needs 38 words, or 152 bytes, which would run past the context from the
  // later windows. Wrapping at 32 words keeps the furthest read at 120 + 128 = 248 bytes. With 12
  // rounds the 26 words end at 120 + 104 = 224 at most, so no wrap is needed.
  bool wraps;
};

// The window moves forward 24 bytes per block: 0, 24, 48, 72, 96, 120, then 16.
const rc5_model rc5_18 = {"rc5_18", ZYL_disk_rc5_18_fill_table, 18,
                          [](std::size_t j) { return unsigned(24 * j % 128); }, true};
// The window moves backward 24 bytes per block: 0, 104, 80, 56, 32, 8, then 112. The outer
// remainder turns the 128 of block 0 into 0.
const rc5_model rc5_12 = {"rc5_12", ZYL_disk_rc5_12_fill_table, 12,
                          [](std::size_t j) { return unsigned((128 - 24 * j % 128) % 128); },
                          false};

// libtomcrypt's RC5 with the subkeys of one window put straight into its
// schedule, in place of its own key expansion.
symmetric_key window_schedule(const rc5_model& m, const uint8_t* ctx, unsigned offset) {
  symmetric_key sk{};
  sk.rc5.rounds = m.rounds;
  // RC5 uses two subkeys per round and two before the first. For 18 rounds, k from 32 to 37 reads
  // words 0 to 5 of the window again.
  for (int k = 0; k < 2 * m.rounds + 2; ++k)
    sk.rc5.K[k] = le32(ctx + offset + 4 * (m.wraps ? k % 32 : k));
  return sk;
}

bytes rc5_block(const rc5_model& m, const uint8_t* ctx, std::size_t j, bool encrypt,
                const bytes& in) {
  symmetric_key sk = window_schedule(m, ctx, m.window(j));
  bytes out(8);
  const int rc = encrypt ? rc5_ecb_encrypt(in.data(), out.data(), &sk)
                         : rc5_ecb_decrypt(in.data(), out.data(), &sk);
  // This has to be an EXPECT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(rc, CRYPT_OK);
  return out;
}

// Builds the 8-byte starting chain of a sector: its number in the low word, and the number XOR the
// chain constant in the high word.
bytes seed(uint32_t s) {
  bytes b(8);
  put_le32(b.data(), s);
  put_le32(b.data() + 4, s ^ rc5_chain_constant);
  return b;
}

bytes xor8(bytes a, const bytes& b) {
  for (int k = 0; k < 8; ++k) a[k] ^= b[k];
  return a;
}

// The whole blocks of a sector chained from its seed; the tail left alone.
bytes oracle_cbc(const rc5_model& m, const uint8_t* ctx, uint32_t s, bool encrypt,
                 const bytes& data) {
  // Starting from a copy of the input leaves trailing bytes as they are. For 13 bytes the loop
  // handles the block at 0 and stops, since 8 + 8 exceeds 13.
  bytes out = data, chain = seed(s);
  for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
    const bytes block = slice(data, j, j + 8);
    const bytes r = encrypt ? rc5_block(m, ctx, j / 8, true, xor8(block, chain))
                            : xor8(rc5_block(m, ctx, j / 8, false, block), chain);
    std::copy(r.begin(), r.end(), out.begin() + static_cast<std::ptrdiff_t>(j));
    // The next block chains from ciphertext in both directions: the result when encrypting, the
    // input block when decrypting.
    chain = encrypt ? r : block;
  }
  return out;
}

// Whole blocks as above, then the tail register over the rest.
bytes oracle_sector(const rc5_model& m, const uint8_t* ctx, uint32_t s, bool encrypt,
                    const bytes& data) {
  bytes out = oracle_cbc(m, ctx, s, encrypt, data);
  bytes r(rc5_18_tail_register_init, rc5_18_tail_register_init + 8);
  for (std::size_t i = data.size() / 8 * 8; i < data.size(); ++i) {
    // The register is encrypted in both directions, since it just produces the mask byte r[7]. The
    // seed is mixed in again for each byte, and window 0 is used however many whole blocks came
    // before.
    r = rc5_block(m, ctx, 0, true, xor8(r, seed(s)));
    out[i] = data[i] ^ r[7];
    // Drops the last register byte and puts the ciphertext byte in front, so decryption rebuilds
    // the same register sequence.
    r.pop_back();
    r.insert(r.begin(), encrypt ? out[i] : data[i]);
  }
  return out;
}

class disk_rc5 : public ::testing::TestWithParam<rc5_model> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetParam().fill(&table));
    // A context whose two halves differ, so that every window position shows.
    const bytes raw = random_bytes(256, 23);
    // set_key writes the same key to both halves, which would hide a read from the wrong half, so
    // the context is loaded directly.
    table.copy_key_context(256, raw.data(), 256, ctx);
  }
  entry_oracles oracles() {
    const rc5_model& m = GetParam();
    return {&table,
            ctx,
            8,
            5,
            [this, m](bool e, uint32_t sector, const bytes& d) {
              return oracle_sector(m, ctx, sector, e, d);
            },
            [this, m](bool e, uint32_t s, const bytes& d) { return oracle_cbc(m, ctx, s, e, d); },
            [this, m](bool e, const uint8_t* iv, uint32_t iv_len, const bytes& d) {
              uint8_t v[4] = {};  // up to four bytes, little-endian
              if (iv) std::copy(iv, iv + std::min<uint32_t>(iv_len, 4), v);
              return oracle_sector(m, ctx, le32(v), e, d);
            }};
  }
  disk_alg_method_table table;
  uint8_t ctx[256] = {};
};

TEST_P(disk_rc5, transform_buffer_is_five_reversed_passes) {
  expect_transform_buffer_matches(oracles());
}

TEST_P(disk_rc5, transform_sectors_chains_whole_blocks_from_the_sector_seed) {
  expect_transform_sectors_matches(oracles());
}

TEST_P(disk_rc5, transform_with_iv_takes_up_to_four_bytes_as_the_sector) {
  // With 2 bytes the upper half of the sector value is zero, and with 16 the bytes after the
  // fourth are ignored.
  expect_transform_with_iv_matches(oracles(), {0, 2, 4, 16});
}

TEST_P(disk_rc5, each_sector_of_a_run_reseeds_the_chain_and_restarts_the_window) {
  const bytes plain = random_bytes(1024, 24);
  bytes run = plain, one_by_one = plain;
  // Sector 42 must start from its own seed with window 0, and not continue with block 64 of sector
  // 41.
  table.transform_sectors(1, ctx, 41, 512, 2, run.data());
  table.transform_sectors(1, ctx, 41, 512, 1, one_by_one.data());
  table.transform_sectors(1, ctx, 42, 512, 1, one_by_one.data() + 512);
  EXPECT_EQ(run, one_by_one);
}

TEST_P(disk_rc5, sectors_that_are_not_whole_blocks_stay_where_they_lie) {
  // Three 13-byte sectors: each starts 13 bytes after the previous one, its
  // first 8 bytes are one chained block and its last 5 stay as they are.
  const bytes plain = random_bytes(39, 25);
  bytes data = plain;
  table.transform_sectors(1, ctx, 7, 13, 3, data.data());
  for (uint32_t i = 0; i < 3; ++i) {
    bytes expected = plain;
    // Transforms one sector by itself under number 7 + i, so each comparison checks both the
    // position and the sector number used within the run.
    table.transform_sectors(1, ctx, 7 + i, 13, 1, expected.data() + 13 * i);
    EXPECT_EQ(slice(data, 13 * i, 13 * i + 13), slice(expected, 13 * i, 13 * i + 13)) << i;
    EXPECT_EQ(slice(data, 13 * i + 8, 13 * i + 13), slice(plain, 13 * i + 8, 13 * i + 13)) << i;
  }
  table.transform_sectors(0, ctx, 7, 13, 3, data.data());
  EXPECT_EQ(data, plain);
}

TEST_P(disk_rc5, a_13_byte_buffer_is_transformed_whole_by_the_buffer_entries) {
  const bytes plain = random_bytes(13, 26);
  bytes data = plain;
  // The first four bytes of seed(5) are 5 in little-endian order, so they stand for sector 5.
  table.transform_with_iv(1, ctx, 4, seed(5).data(), 13, 1, data.data(), data.data());
  EXPECT_EQ(data, oracle_sector(GetParam(), ctx, le32(seed(5).data()), true, plain));
  // Unlike transform_sectors, this entry must change the five bytes after the whole block as well.
  for (int i = 8; i < 13; ++i) EXPECT_NE(data[i], plain[i]) << i;
}

TEST_P(disk_rc5, set_key_stores_the_raw_key_in_both_halves) {
  const bytes key = random_bytes(128, 27);
  for (uint32_t len : {8u, 77u, 128u}) {
    uint8_t c[256];
    std::memset(c, 0xa5, sizeof c);
    ASSERT_EQ(table.set_key(len, key.data(), 256, c), 0u);
    // A short key is padded with zeros to 128 bytes. For 77, bytes 77 to 127 of each half must be
    // zero, overwriting the 0xa5 fill.
    bytes half(128, 0);
    std::copy(key.begin(), key.begin() + len, half.begin());
    EXPECT_EQ(bytes(c, c + 128), half) << len;
    EXPECT_EQ(bytes(c + 128, c + 256), half) << len;
  }
}

TEST_P(disk_rc5, set_key_refuses_a_key_longer_than_a_half_and_leaves_the_context) {
  const bytes key = random_bytes(300, 28);
  uint8_t c[256 + 64];
  std::memset(c, 0xa5, sizeof c);
  EXPECT_EQ(table.set_key(129, key.data(), 256, c), ZYL_E_DISK_KEY_TOO_LONG);
  // Claiming a larger context does not raise the limit, which stays at 128 bytes, the size of one
  // half.
  EXPECT_EQ(table.set_key(300, key.data(), 512, c), ZYL_E_DISK_KEY_TOO_LONG);
  // The context is still checked first.
  EXPECT_EQ(table.set_key(129, key.data(), 255, c), ZYL_E_DISK_CONTEXT_TOO_SMALL);
  EXPECT_EQ(bytes(c, c + sizeof c), bytes(sizeof c, 0xa5));
}

INSTANTIATE_TEST_SUITE_P(ciphers, disk_rc5, ::testing::Values(rc5_18, rc5_12),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(disk_rc5_18, the_second_block_reads_its_subkeys_at_offset_24) {
  disk_alg_method_table t;
  ZYL_disk_rc5_18_fill_table(&t);
  const bytes raw = random_bytes(256, 29);
  uint8_t c[256];
  t.copy_key_context(256, raw.data(), 256, c);
  const bytes plain = random_bytes(16, 30);
  bytes data = plain;
  t.transform_sectors(1, c, 3, 16, 1, data.data());
  symmetric_key sk{};
  sk.rc5.rounds = 18;
  // Spells the offset and the wrap out instead of asking the model, so a mistake in the model's
  // window function cannot hide here. Word 32 is read from offset 24 again.
  for (int k = 0; k < 38; ++k) sk.rc5.K[k] = le32(c + 24 + 4 * (k % 32));
  // The cipher input of the second block is its plaintext XOR the ciphertext of the first.
  const bytes in = xor8(slice(plain, 8, 16), slice(data, 0, 8));
  bytes out(8);
  rc5_ecb_encrypt(in.data(), out.data(), &sk);
  EXPECT_EQ(slice(data, 8, 16), out);
}

// Rivest's RC5-32/12/16 examples, each plaintext the previous ciphertext.
struct rivest_example {
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};
const rivest_example rivest[] = {
    {"00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
    {"915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
    {"783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
    {"dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
    {"5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
};

// The 26-word schedule RC5-32/12 expands from a key, as libtomcrypt builds it.
bytes expanded_schedule(const char* key) {
  const bytes k = hex(key);
  symmetric_key sk;
  EXPECT_EQ(rc5_setup(k.data(), 16, 12, &sk), CRYPT_OK);
  // 12 rounds give 2 * 12 + 2 = 26 words of 4 bytes, 104 in all.
  bytes out(104);
  for (int i = 0; i < 26; ++i) put_le32(out.data() + 4 * i, sk.rc5.K[i]);
  return out;
}

TEST(disk_rc5_12, reproduces_rivest_examples_with_an_expanded_schedule) {
  disk_alg_method_table t;
  ZYL_disk_rc5_12_fill_table(&t);
  // Two examples per sector: block 0 reads the schedule at offset 0, block 1
  // the one at offset 104. Block 0 is the plaintext XOR the chain seed;
  // block 1 is zero, so that its cipher input is the chain, block 0's
  // ciphertext, which is the next example's plaintext.
  for (std::size_t i = 0; i + 1 < std::size(rivest); ++i) {
    SCOPED_TRACE(i);
    bytes context(256, 0);
    const bytes first = expanded_schedule(rivest[i].key);
    const bytes second = expanded_schedule(rivest[i + 1].key);
    std::copy(first.begin(), first.end(), context.begin());
    // Bytes 104 to 207 lie right behind the first schedule, so the two do not overlap and both fit
    // in the context.
    std::copy(second.begin(), second.end(), context.begin() + 104);
    uint8_t c[256];
    ASSERT_EQ(t.copy_key_context(256, context.data(), 256, c), 0u);

    const uint32_t s = 0x5eed0000u + static_cast<uint32_t>(i);
    // The cipher XORs the seed in again, which cancels it and leaves the example's plaintext as
    // the block input.
    bytes data = xor8(hex(rivest[i].plaintext), seed(s));
    data.resize(16, 0);
    const bytes plain = data;
    ASSERT_EQ(t.transform_sectors(1, c, s, 16, 1, data.data()), 0u);
    EXPECT_EQ(slice(data, 0, 8), hex(rivest[i].ciphertext));
    EXPECT_EQ(slice(data, 8, 16), hex(rivest[i + 1].ciphertext));
    t.transform_sectors(0, c, s, 16, 1, data.data());
    EXPECT_EQ(data, plain);
  }
}

TEST(disk_rc5_12, copy_key_context_takes_the_schedule_as_it_is) {
  disk_alg_method_table t;
  ZYL_disk_rc5_12_fill_table(&t);
  const bytes schedule = expanded_schedule(rivest[1].key);
  uint8_t c[256] = {};
  // The request for 600 bytes is cut to the capacity of 104, which is exactly the length of the
  // schedule, so nothing is read past its end.
  ASSERT_EQ(t.copy_key_context(600, schedule.data(), 104, c), 0u);  // capacity bounds the copy
  bytes block = xor8(hex(rivest[1].plaintext), seed(0));
  // One 8-byte block uses window 0 alone, so the 104 copied bytes are all the subkeys it needs.
  t.transform_sectors(1, c, 0, 8, 1, block.data());
  EXPECT_EQ(block, hex(rivest[1].ciphertext));
}

}  // namespace
