// The two paths of the AES core side by side: the same schedules, and a
// key context set up by one path works with the other.
#include "diskalgs/ZYL_aes256_aesni.h"

#include <gtest/gtest.h>

#include "disk_test_support.h"
#include "diskalgs/ZYL_aes256_core.h"
#include "diskalgs/ZYL_disk_aes_256_cbc.h"
#include "diskalgs/ZYL_disk_kvaes_256_cbc.h"
#include "host/host_cpu.h"

extern bool zyl_test_aes_table_path;

namespace {

using disk_test::bytes;
using disk_test::random_bytes;

// Switches the core to one path for a scope.
class on_path {
 public:
  explicit on_path(bool table) { ZYL_aes256_force_table_path(table); }
  ~on_path() { ZYL_aes256_force_table_path(zyl_test_aes_table_path); }
};

class aes256_paths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_cpu_has_aesni()) GTEST_SKIP() << "this processor has no AES instructions";
  }
  static bytes context(bool table, const bytes& key) {
    on_path p(table);
    bytes ctx(512, 0);
    EXPECT_EQ(ZYL_disk_aes_set_key(32, key.data(), 512, ctx.data()), 0u);
    return ctx;
  }
};

TEST(aes256_path, the_processor_and_the_switch_choose_it) {
  {
    on_path p(true);
    EXPECT_FALSE(ZYL_aes256_uses_aesni());
  }
  on_path p(false);
  EXPECT_EQ(ZYL_aes256_uses_aesni(), host_cpu_has_aesni());
}

TEST_F(aes256_paths, set_key_writes_the_same_context) {
  for (uint32_t seed = 1; seed <= 64; ++seed) {
    const bytes key = random_bytes(32, seed);
    EXPECT_EQ(context(false, key), context(true, key)) << "key seed " << seed;
  }
}

TEST_F(aes256_paths, a_context_from_one_path_decrypts_what_the_other_encrypted) {
  const bytes key = random_bytes(32, 99);
  const bytes plain = random_bytes(4096 + 7, 100);  // whole blocks and a tail
  for (bool table_first : {false, true}) {
    const bytes ctx = context(table_first, key);
    bytes data = plain;
    {
      on_path p(table_first);
      ZYL_disk_aes_transform_sectors(1, ctx.data(), 77, static_cast<uint32_t>(data.size()), 1,
                                     data.data());
    }
    bytes other = plain;
    {
      on_path p(!table_first);
      ZYL_disk_aes_transform_sectors(1, ctx.data(), 77, static_cast<uint32_t>(other.size()), 1,
                                     other.data());
      EXPECT_EQ(other, data);
      ZYL_disk_aes_transform_sectors(0, ctx.data(), 77, static_cast<uint32_t>(data.size()), 1,
                                     data.data());
    }
    EXPECT_EQ(data, plain) << (table_first ? "table, then AES-NI" : "AES-NI, then table");
  }
}

// Decryption runs eight blocks at once and then one by one: every count of
// blocks around that width gives what the table core gives.
TEST_F(aes256_paths, cbc_decryption_matches_the_table_core_for_every_block_count) {
  const bytes key = random_bytes(32, 5);
  uint8_t enc[240], dec[240];
  ZYL_aes256_setup_key(enc, dec, key.data());
  for (std::size_t blocks = 0; blocks <= 25; ++blocks) {
    const bytes cipher = random_bytes(16 * blocks, static_cast<uint32_t>(blocks));
    const bytes iv = random_bytes(16, 1000);
    bytes a = cipher, b = cipher, chain_a = iv, chain_b = iv;
    {
      on_path p(false);
      ZYL_aes256_cbc_decrypt(dec, chain_a.data(), a.data(), a.size());
    }
    {
      on_path p(true);
      ZYL_aes256_cbc_decrypt(dec, chain_b.data(), b.data(), b.size());
    }
    EXPECT_EQ(a, b) << blocks << " blocks";
    EXPECT_EQ(chain_a, chain_b) << blocks << " blocks";
  }
}

// The path that will run is the one the known-answer test covers, and an
// armed fault of the table core still fails it on a processor with AES-NI.
TEST_F(aes256_paths, a_broken_core_fails_the_known_answer_test_on_either_path) {
  on_path p(false);
  EXPECT_TRUE(ZYL_disk_aes_self_test());
  ZYL_aes256_set_fault(ZYL_aes256_fault::encrypt_block);
  EXPECT_FALSE(ZYL_disk_aes_self_test());
  ZYL_aes256_set_fault(ZYL_aes256_fault::none);
  EXPECT_TRUE(ZYL_disk_aes_self_test());
}

}  // namespace
