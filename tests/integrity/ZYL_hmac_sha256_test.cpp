// The integrity library's HMAC-SHA-256 against RFC 4231 and libcrypto, and
// its known-answer test: it passes, and a wrong expected byte fails it.
#include "integrity/ZYL_hmac_sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "integrity/integrity_test_support.h"
#include "support/cavp.h"

namespace {

using bytes = std::vector<uint8_t>;

// Feeds the message in pieces of the given size, or whole when `piece` is 0: 30 bytes in pieces of
// 13 go in as 13, 13 and 4. An empty message causes no update call at all.
bytes hmac(const bytes& key, const bytes& message, uint32_t piece = 0) {
  static const uint8_t no_key = 0;  // a null key would leave the context unkeyed
  hmac_sha256_ctx ctx;
  ZYL_hmac_sha256_init(&ctx, key.empty() ? &no_key : key.data(), uint32_t(key.size()));
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t n = piece ? std::min<std::size_t>(piece, message.size() - at) : message.size();
    ZYL_hmac_sha256_update(&ctx, message.data() + at, uint32_t(n));
    at += n;
  }
  bytes out(32);
  ZYL_hmac_sha256_final(&ctx, out.data(), 32);
  return out;
}

bytes openssl_hmac(const bytes& key, const bytes& message) {
  return reference_hmac(key.data(), key.size(), message.data(), message.size());
}

// Byte i is i * step + 1 modulo 256, so a step of 7 gives 1, 8, 15 and so on. The data is the same
// in each run.
bytes pattern(std::size_t n, uint8_t step) {
  bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = uint8_t(i * step + 1);
  return m;
}

TEST(hmac_sha256_test, rfc_4231_cases) {
  const auto records = cavp_read(ZYL_TEST_VECTORS "/hmac/rfc-4231-sha256.txt");
  ASSERT_EQ(records.size(), 6u);  // case 5, the truncated one, is in the built-in table only
  for (const cavp_record& r : records) {
    EXPECT_EQ(hmac(r.bytes("Key"), r.bytes("Msg")), r.bytes("MD")) << "line " << r.line;
    // 7 does not divide the 64-byte block, so pieces straddle block borders and the buffering
    // between updates is tested too.
    EXPECT_EQ(hmac(r.bytes("Key"), r.bytes("Msg"), 7), r.bytes("MD")) << "line " << r.line;
  }
}

// Keys on both sides of the block size (a 64-byte key is used as it is,
// longer ones are hashed first) and messages fed in pieces.
TEST(hmac_sha256_test, keys_and_messages_of_every_shape_match_libcrypto) {
  for (std::size_t key_len : {0, 1, 20, 32, 63, 64, 65, 131}) {
    const bytes key = pattern(key_len, 29);
    // 55 bytes is the most that fits in one block with the padding (55 + 1 + 8 = 64), 64 fills a
    // block exactly, and 200 runs over several.
    for (std::size_t n : {0, 1, 55, 64, 200}) {
      const bytes message = pattern(n, 7);
      EXPECT_EQ(hmac(key, message, 13), openssl_hmac(key, message)) << key_len << "-byte key, " << n;
    }
  }
  // A 65-byte key acts as its SHA-256.
  const bytes long_key = pattern(65, 3);
  bytes hashed(32);
  sha256_ctx s;
  ZYL_sha256_init(&s);
  ZYL_sha256_update(&s, long_key.data(), 65);
  ZYL_sha256_final(&s, hashed.data());
  // 65 is one byte over the block size, so the key is hashed first. Passing the 32-byte hash as
  // the key must then give the same result.
  EXPECT_EQ(hmac(long_key, pattern(10, 1)), hmac(hashed, pattern(10, 1)));
}

TEST(hmac_sha256_test, final_writes_at_most_the_bytes_asked_and_the_32_there_are) {
  const bytes key = pattern(20, 5), message = pattern(30, 9);
  const bytes full = openssl_hmac(key, message);
  for (uint32_t n : {0u, 1u, 16u, 32u, 33u, 64u}) {
    hmac_sha256_ctx ctx;
    ZYL_hmac_sha256_init(&ctx, key.data(), uint32_t(key.size()));
    ZYL_hmac_sha256_update(&ctx, message.data(), uint32_t(message.size()));
    // The filler marks bytes that were never written. For n = 64 only 32 bytes may change and the
    // other 48 must still be 0xee; for n = 0 all 80 must.
    bytes out(80, 0xee);
    ZYL_hmac_sha256_final(&ctx, out.data(), n);
    const std::size_t written = std::min<std::size_t>(n, 32);
    EXPECT_EQ(bytes(out.begin(), out.begin() + written), bytes(full.begin(), full.begin() + written)) << n;
    EXPECT_EQ(bytes(out.begin() + written, out.end()), bytes(80 - written, 0xee)) << n;
  }
}

TEST(hmac_sha256_test, null_arguments_do_nothing) {
  hmac_sha256_ctx ctx;
  const uint8_t key[4] = {1, 2, 3, 4};
  ZYL_hmac_sha256_init(&ctx, key, 4);
  ZYL_hmac_sha256_init(nullptr, key, 4);
  ZYL_hmac_sha256_init(&ctx, nullptr, 4);  // ctx keeps its key
  ZYL_hmac_sha256_update(&ctx, nullptr, 10);
  ZYL_hmac_sha256_update(nullptr, key, 4);
  ZYL_hmac_sha256_final(nullptr, nullptr, 32);
  // Without an output buffer this must leave the context unfinished, or the real final below would
  // not give the right value.
  ZYL_hmac_sha256_final(&ctx, nullptr, 32);
  uint8_t out[32];
  ZYL_hmac_sha256_final(&ctx, out, 32);
  // The calls with a null argument must leave no trace: the result is that of the first key over
  // an empty message.
  EXPECT_EQ(bytes(out, out + 32), openssl_hmac(bytes(key, key + 4), {}));
}

TEST(hmac_sha256_test, built_in_table_is_rfc_4231) {
  const auto records = cavp_read(ZYL_TEST_VECTORS "/hmac/rfc-4231-sha256.txt");
  // Maps a place in the table to a record of the file. The file lacks case 5, at table index 4, so
  // that entry is -1 and the later ones move down by one: index 5 is record 4.
  const int file_case[7] = {0, 1, 2, 3, -1, 4, 5};
  for (int i = 0; i < 7; ++i) {
    const hmac_sha256_kat_entry& e = hmac_sha256_kat_table[i];
    ASSERT_NE(e.data, nullptr);
    const bytes key(e.key, e.key + e.key_len), data(e.data, e.data + e.data_len);
    const bytes expected(e.expected, e.expected + e.expected_len);
    if (file_case[i] >= 0) {
      const cavp_record& r = records[std::size_t(file_case[i])];
      EXPECT_EQ(key, r.bytes("Key")) << i;
      EXPECT_EQ(data, r.bytes("Msg")) << i;
      EXPECT_EQ(expected, r.bytes("MD")) << i;
    } else {
      // Test case 5: a 20-byte key of 0x0c, "Test With Truncation", 128 bits.
      EXPECT_EQ(key, bytes(20, 0x0c));
      EXPECT_EQ(std::string(data.begin(), data.end()), "Test With Truncation");
      ASSERT_EQ(expected.size(), 16u);
      const bytes full = openssl_hmac(key, data);
      // The shortened value is the front of the full HMAC, here its first 16 of 32 bytes.
      EXPECT_EQ(expected, bytes(full.begin(), full.begin() + 16));
    }
  }
}

TEST(hmac_sha256_test, self_test_fails_on_any_wrong_expected_byte) {
  EXPECT_EQ(ZYL_hmac_sha256_self_test(), 1);
  hmac_sha256_kat_entry table[7];
  // Copies the entries but not the bytes they point to. The loop swaps only the `expected`
  // pointers of the copy, so the built-in table stays as it is.
  std::memcpy(table, hmac_sha256_kat_table, sizeof table);
  for (int i = 0; i < 7; ++i) {
    // Tries the first and the last compared byte, which catches a comparison that stops early or
    // starts late. For the shortened case the last one is byte 15.
    for (uint32_t at : {0u, uint32_t(table[i].expected_len - 1)}) {
      uint8_t wrong[32];
      std::memcpy(wrong, hmac_sha256_kat_table[i].expected, table[i].expected_len);
      // Flips a single bit, the smallest difference the comparison has to notice.
      wrong[at] ^= 0x80;
      table[i].expected = wrong;
      EXPECT_EQ(ZYL_hmac_sha256_run_kat(table, 7), 0) << "entry " << i << " byte " << at;
      // Must be put back before `wrong` goes out of scope, and so that the next round has just one
      // bad entry.
      table[i].expected = hmac_sha256_kat_table[i].expected;
    }
  }
  // Passes again, so the failures above came from the changed bytes and not from the copied table.
  EXPECT_EQ(ZYL_hmac_sha256_run_kat(table, 7), 1);
  // Case 5 compares 16 bytes: what its full HMAC holds beyond them does not count.
  uint8_t longer[32];
  std::memcpy(longer, hmac_sha256_kat_table[4].expected, 16);
  std::memset(longer + 16, 0xff, 16);
  table[4].expected = longer;
  EXPECT_EQ(ZYL_hmac_sha256_run_kat(table, 7), 1);
  // The entry's length decides how much is compared. At 16 the 0xff filler is ignored, while at 32
  // it is held against the real second half of the HMAC and the check fails.
  table[4].expected_len = 32;
  EXPECT_EQ(ZYL_hmac_sha256_run_kat(table, 7), 0);
}

}  // namespace
