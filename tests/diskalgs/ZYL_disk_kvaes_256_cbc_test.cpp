#include "diskalgs/ZYL_disk_kvaes_256_cbc.h"

#include <gtest/gtest.h>

#include "ZYL_error_codes.h"
#include "disk_entry_checks.h"
#include "disk_test_support.h"
#include "diskalgs/ZYL_disk_scheme_constants.h"

namespace {

using namespace disk_test;

// The sector transform composed from OpenSSL: CBC from the IV as it is over
// the whole blocks; for each tail byte R := AES-ECB(R XOR IV), the byte is
// XORed with R[15], and R shifts towards its end taking the ciphertext byte.
bytes oracle_sector(const bytes& key, const bytes& iv, bool encrypt, const bytes& data) {
  const std::size_t whole = data.size() / 16 * 16;
  bytes out;
  if (whole) out = evp(EVP_aes_256_cbc(), encrypt, key.data(), iv.data(), slice(data, 0, whole));
  bytes r(kvaes_tail_register_init, kvaes_tail_register_init + 16);
  for (std::size_t i = whole; i < data.size(); ++i) {
    for (int k = 0; k < 16; ++k) r[k] ^= iv[k];
    r = aes_ecb_encrypt(key, r);
    const uint8_t o = data[i] ^ r[15];
    r.pop_back();
    r.insert(r.begin(), encrypt ? o : data[i]);
    out.push_back(o);
  }
  return out;
}

bytes repeated(uint32_t v) { return iv_words(v, v, v, v); }

class disk_kvaes_256_cbc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ZYL_disk_kvaes_fill_table(&table));
    ASSERT_EQ(table.set_key(32, key.data(), sizeof ctx, ctx), 0u);
  }
  entry_oracles oracles() {
    return {&table,
            ctx,
            16,
            5,
            [this](bool e, uint32_t sector, const bytes& d) {
              return oracle_sector(key, repeated(sector), e, d);
            },
            [this](bool e, uint32_t s, const bytes& d) {
              return oracle_sector(key, repeated(s), e, d);
            },
            [this](bool e, const uint8_t* iv, uint32_t iv_len, const bytes& d) {
              // The first four bytes, little-endian, in every word; fewer give zero.
              const uint32_t v =
                  iv && iv_len >= 4 ? iv[0] | iv[1] << 8 | iv[2] << 16 | uint32_t(iv[3]) << 24 : 0;
              return oracle_sector(key, repeated(v), e, d);
            }};
  }
  disk_alg_method_table table;
  const bytes key = random_bytes(32, 17);
  uint8_t ctx[512] = {};
};

TEST_F(disk_kvaes_256_cbc, transform_buffer_is_five_reversed_passes_from_iv_sector_x4) {
  expect_transform_buffer_matches(oracles());
}

TEST_F(disk_kvaes_256_cbc, transform_sectors_is_cbc_from_the_plain_iv_s_s_s_s) {
  expect_transform_sectors_matches(oracles());
}

TEST_F(disk_kvaes_256_cbc, transform_with_iv_repeats_the_first_four_caller_bytes) {
  expect_transform_with_iv_matches(oracles(), {0, 3, 4, 16});
}

TEST_F(disk_kvaes_256_cbc, one_byte_takes_byte_15_of_the_first_register) {
  const uint32_t s = 0x01020304;
  bytes r(16);
  for (int k = 0; k < 16; ++k) r[k] = kvaes_tail_register_init[k] ^ repeated(s)[k];
  const uint8_t pad = aes_ecb_encrypt(key, r)[15];
  uint8_t b = 0x3c;
  table.transform_sectors(1, ctx, s, 1, 1, &b);
  EXPECT_EQ(b, 0x3c ^ pad);
}

}  // namespace
