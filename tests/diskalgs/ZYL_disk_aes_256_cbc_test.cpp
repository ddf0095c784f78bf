/*
 * Checks the AES disk cipher from outside, comparing its table entries with a sector transform
 * rebuilt from OpenSSL primitives. The fixture fills a method table, keys one 512-byte context and
 * hands both, with three oracle lambdas, to shared check functions that compare buffer, sector and
 * caller-IV calls. The lambdas differ in how they form the IV before calling the same oracle. A
 * separate test injects core faults and expects the table filler to refuse. The last suite skips
 * the table and runs the CBC and CFB-8 routines on published vectors.
 */
#include "diskalgs/ZYL_disk_aes_256_cbc.h"

#include <gtest/gtest.h>

#include "ZYL_error_codes.h"
#include "disk_entry_checks.h"
#include "disk_test_support.h"
#include "diskalgs/ZYL_aes256_core.h"
#include "diskalgs/ZYL_disk_sector_cipher.h"

namespace {

using namespace disk_test;

// The sector transform composed from OpenSSL: the IV encrypted under the
// key, CBC from it over the whole blocks, CFB-8 over the tail from the last
// ciphertext block (or from the encrypted IV when there is no whole block).
bytes oracle_sector(const bytes& key, bytes iv, bool encrypt, const bytes& data) {
  iv = aes_ecb_encrypt(key, iv);
  const std::size_t whole = data.size() / 16 * 16;
  bytes out;
  if (whole) {
    out = evp(EVP_aes_256_cbc(), encrypt, key.data(), iv.data(), slice(data, 0, whole));
    // The chain value is ciphertext in both directions, so decryption takes it from the input. For
    // 37 bytes, whole is 32: CBC covers bytes 0 to 31, and bytes 16 to 31 of the ciphertext become
    // the IV for the 5-byte tail.
    const bytes& ciphertext = encrypt ? out : data;
    iv = slice(ciphertext, whole - 16, whole);
  }
  if (whole < data.size()) {
    const bytes t =
        evp(EVP_aes_256_cfb8(), encrypt, key.data(), iv.data(), slice(data, whole, data.size()));
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

class disk_aes_256_cbc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ZYL_disk_aes_fill_table(&table));
    ASSERT_EQ(ZYL_disk_aes_set_key(32, key.data(), sizeof ctx, ctx), 0u);
  }
  // The lambdas capture this and read key when called, so the returned oracles must not outlive
  // the fixture.
  entry_oracles oracles() {
    return {&table,
            ctx,
            16,
            3,
            [this](bool e, uint32_t sector, const bytes& d) {
              return oracle_sector(key, iv_words(sector, 0, 0, 0), e, d);
            },
            [this](bool e, uint32_t s, const bytes& d) {
              return oracle_sector(key, iv_words(s, s, s, s), e, d);
            },
            [this](bool e, const uint8_t* iv, uint32_t iv_len, const bytes& d) {
              bytes iv0(16, 0);  // up to 16 caller bytes, zero-extended
              if (iv) std::copy(iv, iv + std::min<uint32_t>(iv_len, 16), iv0.begin());
              return oracle_sector(key, iv0, e, d);
            }};
  }
  disk_alg_method_table table;
  const bytes key = random_bytes(32, 7);
  uint8_t ctx[512] = {};
};

TEST_F(disk_aes_256_cbc, transform_buffer_is_three_reversed_passes_from_iv_sector_0_0_0) {
  expect_transform_buffer_matches(oracles());
}

TEST_F(disk_aes_256_cbc, transform_sectors_gives_each_sector_iv_s_s_s_s) {
  expect_transform_sectors_matches(oracles());
}

TEST_F(disk_aes_256_cbc, transform_with_iv_uses_up_to_16_caller_bytes) {
  // The lengths cover no IV bytes, a short IV padded with 12 zeros, an exact one, and one whose
  // last 4 bytes are ignored.
  expect_transform_with_iv_matches(oracles(), {0, 4, 16, 20});
}

// The known-answer test sees a core that deviates from FIPS 197.
class fault_guard {
 public:
  explicit fault_guard(ZYL_aes256_fault f) { ZYL_aes256_set_fault(f); }
  ~fault_guard() { ZYL_aes256_set_fault(ZYL_aes256_fault::none); }
};

TEST(disk_aes_256_cbc_self_test, a_broken_core_gets_no_table) {
  for (auto f : {ZYL_aes256_fault::expand_key, ZYL_aes256_fault::encrypt_block,
                 ZYL_aes256_fault::decrypt_block}) {
    SCOPED_TRACE(static_cast<int>(f));
    disk_alg_method_table t;
    // Poisoning the table shows that the null entries below were written by the filler and not
    // left over.
    std::memset(&t, 0xa5, sizeof t);
    {
      fault_guard guard(f);
      EXPECT_FALSE(ZYL_disk_aes_self_test());
      EXPECT_FALSE(ZYL_disk_aes_fill_table(&t));
    }
    // A failed self test still leaves describe and clear_key usable, while the keying and
    // transform entries checked here are null.
    EXPECT_EQ(t.describe, &ZYL_disk_aes_describe);
    EXPECT_EQ(t.clear_key, &ZYL_disk_clear_key_512);
    EXPECT_EQ(t.set_key, nullptr);
    EXPECT_EQ(t.transform_sectors_ex, nullptr);
    EXPECT_EQ(t.unsupported, nullptr);
  }
  // With the fault gone both calls succeed again, so an earlier failure must not be remembered.
  EXPECT_TRUE(ZYL_disk_aes_self_test());
  disk_alg_method_table t;
  EXPECT_TRUE(ZYL_disk_aes_fill_table(&t));
  EXPECT_EQ(t.set_key, &ZYL_disk_aes_set_key);
}

// The two modes against the CAVP CBC and CFB-8 files, in place.
class disk_aes_modes_cavp : public ::testing::TestWithParam<const char*> {};

TEST_P(disk_aes_modes_cavp, transform_in_place) {
  const std::string file = GetParam();
  const bool cbc = file.rfind("CBC", 0) == 0;
  const auto cases = read_rsp(file);
  // Without this check an empty vector list would let the loop pass having tested nothing.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    uint8_t ctx[512];
    ASSERT_EQ(ZYL_disk_aes_set_key(32, c.key.data(), sizeof ctx, ctx), 0u);
    bytes data = c.encrypt ? c.plaintext : c.ciphertext;
    bytes iv = c.iv;
    const auto len = static_cast<uint32_t>(data.size());
    if (cbc)
      ZYL_aes_cbc_transform(c.encrypt, iv.data(), ctx, data.data(), len);
    else
      ZYL_aes_cfb8_transform(c.encrypt, iv.data(), ctx, data.data(), len);
    EXPECT_EQ(data, c.encrypt ? c.ciphertext : c.plaintext)
        << file << (c.encrypt ? " ENCRYPT" : " DECRYPT") << " COUNT " << c.count;
    if (cbc) {
      // The CBC routine advances the caller's IV buffer, which lets a later call continue the
      // chain. It must hold the last ciphertext block whichever direction ran.
      EXPECT_EQ(iv, slice(c.ciphertext, len - 16, len)) << "the chain ends on the last block";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(files, disk_aes_modes_cavp,
                         ::testing::Values("CBCGFSbox256.rsp", "CBCKeySbox256.rsp",
                                           "CBCVarKey256.rsp", "CBCVarTxt256.rsp", "CBCMMT256.rsp",
                                           "CFB8GFSbox256.rsp", "CFB8KeySbox256.rsp",
                                           "CFB8VarKey256.rsp", "CFB8VarTxt256.rsp",
                                           "CFB8MMT256.rsp"),
                         file_test_name);

}  // namespace
