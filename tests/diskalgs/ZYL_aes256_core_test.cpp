/*
 * Checks the AES-256 key schedules and the single-block functions built on them. The schedules
 * helper derives an encryption and a decryption schedule from one key, and the tests hand each to
 * the block function of its direction. Expected results come from FIPS 197, from the CAVP response
 * files and from a separate ECB helper. Other tests compare the core with itself, for the layout
 * of the two schedules and for working in place.
 */
#include "diskalgs/ZYL_aes256_core.h"

#include <gtest/gtest.h>

#include "disk_test_support.h"

namespace {

using disk_test::bytes;
using disk_test::hex;

// Each schedule is 240 bytes: 15 round keys of 16 bytes, one for each of the 14 rounds and one to
// start with. The key is passed without a length, so it must hold 32 bytes.
struct schedules {
  uint8_t enc[240];
  uint8_t dec[240];
  explicit schedules(const bytes& key) { ZYL_aes256_setup_key(enc, dec, key.data()); }
};

TEST(aes256_core, fips_197_example_c3_both_ways) {
  const schedules k(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
  const bytes plain = hex("00112233445566778899aabbccddeeff");
  const bytes cipher = hex("8ea2b7ca516745bfeafc49904b496089");
  uint8_t out[16];
  ZYL_aes256_encrypt_block(k.enc, plain.data(), out);
  EXPECT_EQ(bytes(out, out + 16), cipher);
  ZYL_aes256_decrypt_block(k.dec, out, out);
  EXPECT_EQ(bytes(out, out + 16), plain);
}

TEST(aes256_core, key_expansion_matches_fips_197_a3) {
  const bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  uint8_t enc[240];
  ZYL_aes256_expand_key(enc, key.data());
  // Words 0 to 7 are the key itself, read big-endian: bytes 60 3d eb 10 give 0x603deb10. Word 8 is
  // the first derived one, word 12 takes the extra substitution that only 256-bit keys have, and
  // 56 to 59 form the last round key.
  const struct {
    unsigned i;
    uint32_t w;
  } words[] = {{0, 0x603deb10},  {7, 0x0914dff4},  {8, 0x9ba35411},
               {9, 0x8e6925af},  {12, 0xa8b09c1a}, {56, 0xfe4890d1},
               {57, 0xe6188d0b}, {58, 0x046df344}, {59, 0x706c631e}};
  for (const auto& w : words)
    EXPECT_EQ(ZYL_aes256_schedule_word(enc, w.i), w.w) << "w[" << w.i << "]";
}

TEST(aes256_core, decryption_schedule_swaps_the_outer_round_keys) {
  const schedules k(disk_test::random_bytes(32, 1));
  for (unsigned i = 0; i < 4; ++i) {
    // Decryption starts from the last round key, but the words within a round key keep their
    // order: word 1 of dec is word 57 of enc, not word 58.
    EXPECT_EQ(ZYL_aes256_schedule_word(k.dec, i), ZYL_aes256_schedule_word(k.enc, 56 + i));
    EXPECT_EQ(ZYL_aes256_schedule_word(k.dec, 56 + i), ZYL_aes256_schedule_word(k.enc, i));
  }
}

TEST(aes256_core, in_place_equals_out_of_place) {
  const schedules k(disk_test::random_bytes(32, 2));
  const bytes block = disk_test::random_bytes(16, 3);
  uint8_t separate[16], same[16];
  std::memcpy(same, block.data(), 16);
  ZYL_aes256_encrypt_block(k.enc, block.data(), separate);
  ZYL_aes256_encrypt_block(k.enc, same, same);
  EXPECT_EQ(0, std::memcmp(separate, same, 16));
  // This has to come before the next line, which overwrites the ciphertext in separate.
  ZYL_aes256_decrypt_block(k.dec, separate, same);
  ZYL_aes256_decrypt_block(k.dec, separate, separate);
  EXPECT_EQ(0, std::memcmp(separate, same, 16));
  EXPECT_EQ(bytes(same, same + 16), block);
}

TEST(aes256_core, schedules_need_no_alignment) {
  alignas(16) uint8_t ctx[512 + 3];
  const bytes key = disk_test::random_bytes(32, 4);
  const bytes block = disk_test::random_bytes(16, 5);
  // The array is aligned to 16, so an offset of 3 misaligns both schedules. The second one ends at
  // byte 3 + 256 + 240 = 499, inside the array.
  ZYL_aes256_setup_key(ctx + 3, ctx + 3 + 256, key.data());
  uint8_t out[16];
  ZYL_aes256_encrypt_block(ctx + 3, block.data(), out);
  EXPECT_EQ(bytes(out, out + 16), disk_test::aes_ecb_encrypt(key, block));
}

// The CAVP ECB files: every block encrypted and decrypted in place.
class aes256_core_cavp_ecb : public ::testing::TestWithParam<const char*> {};

TEST_P(aes256_core_cavp_ecb, encrypts_and_decrypts_in_place) {
  const auto cases = disk_test::read_rsp(GetParam());
  // Without this, a file that yields no cases would pass with nothing checked.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const schedules k(c.key);
    bytes data = c.encrypt ? c.plaintext : c.ciphertext;
    for (std::size_t off = 0; off < data.size(); off += 16) {
      if (c.encrypt)
        ZYL_aes256_encrypt_block(k.enc, data.data() + off, data.data() + off);
      else
        ZYL_aes256_decrypt_block(k.dec, data.data() + off, data.data() + off);
    }
    EXPECT_EQ(data, c.encrypt ? c.ciphertext : c.plaintext)
        << c.file << (c.encrypt ? " ENCRYPT" : " DECRYPT") << " COUNT " << c.count;
  }
}

INSTANTIATE_TEST_SUITE_P(files, aes256_core_cavp_ecb,
                         ::testing::Values("ECBGFSbox256.rsp", "ECBKeySbox256.rsp",
                                           "ECBVarKey256.rsp", "ECBVarTxt256.rsp", "ECBMMT256.rsp"),
                         disk_test::file_test_name);

}  // namespace
