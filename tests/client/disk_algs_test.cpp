// The disk algorithms object through the shipped module, as the disk
// encryption product uses it: the AES-256-CBC method table checked against
// OpenSSL's CBC, a copied table outliving the tree, and the pre-boot image.
#include <gtest/gtest.h>

#include <cstring>

#include "ZYL_disk_alg_method_table.h"
#include "ZYL_error_codes.h"
#include "ZYLi_crypto_disk_algs.h"
#include "client/module_client.h"
#include "diskalgs/disk_test_support.h"

namespace {

using disk_test::bytes;
using disk_test::random_bytes;

// Sector s of a run: SP 800-38A CBC under the IV E_K({s, s, s, s}).
bytes expected_sectors(const bytes& key, uint32_t first, uint32_t size, const bytes& plain) {
  return disk_test::oracle_sectors(
      [&](uint32_t s, bool, const bytes& sector) {
        const bytes iv = disk_test::aes_ecb_encrypt(key, disk_test::iv_words(s, s, s, s));
        return disk_test::evp(EVP_aes_256_cbc(), true, key.data(), iv.data(), sector);
      },
      true, first, size, plain);
}

TEST(disk_algs_client_test, aes_256_cbc_table_encrypts_sectors_and_outlives_the_tree) {
  disk_alg_method_table t;
  bytes image;
  {
    module_tree tree;
    ASSERT_NE(tree.get(), nullptr);
    auto* algs = tree.get_interface<ZYLi_crypto_disk_algs>();
    ASSERT_NE(algs, nullptr);
    ASSERT_EQ(algs->get_method_table(0, &t, sizeof t), 1);
    disk_alg_method_table other;
    EXPECT_EQ(algs->get_method_table(1, &other, sizeof other), 0);  // restricted: one table
    EXPECT_EQ(algs->get_method_table(0, &other, sizeof other - 1), 0);
    image.resize(algs->get_preboot_image(ZYL_DISK_ALG_AES_256_CBC, nullptr, 0));
    ASSERT_GT(image.size(), 64u);
    EXPECT_EQ(algs->get_preboot_image(ZYL_DISK_ALG_AES_256_CBC, image.data(),
                                      static_cast<uint32_t>(image.size())),
              image.size());
    for (uint32_t id : {ZYL_DISK_ALG_RC5_12, ZYL_DISK_ALG_RC5_18, ZYL_DISK_ALG_KVAES_256_CBC})
      EXPECT_EQ(algs->get_preboot_image(id, nullptr, 0), 0u) << id;
    algs->release();
  }
  EXPECT_EQ(image[0], 'M');
  EXPECT_EQ(image[1], 'Z');

  // The copy points only at the module's functions: usable with the tree gone.
  disk_alg_descriptor d;
  ASSERT_EQ(t.describe(&d), &d);
  EXPECT_EQ(d.alg_id, ZYL_DISK_ALG_AES_256_CBC);
  EXPECT_EQ(d.context_size, 512);
  const bytes key = random_bytes(32, 21);
  bytes ctx(d.context_size);
  ASSERT_EQ(t.set_key(32, key.data(), d.context_size, ctx.data()), 0u);
  const bytes plain = random_bytes(3 * 512, 22);
  bytes data = plain;
  ASSERT_EQ(t.transform_sectors(1, ctx.data(), 0xfffffffe, 512, 3, data.data()), 0u);
  EXPECT_EQ(data, expected_sectors(key, 0xfffffffe, 512, plain));
  ASSERT_EQ(t.transform_sectors(0, ctx.data(), 0xfffffffe, 512, 3, data.data()), 0u);
  EXPECT_EQ(data, plain);
  EXPECT_EQ(t.clear_key(ctx.data()), 0u);
  EXPECT_EQ(ctx, bytes(512, 0));
}

// The power-up's disk step: the sector cipher's known-answer test, after the
// integrity check of the module's own file.
TEST(disk_algs_client_test, failed_known_answer_test_makes_the_export_return_null) {
  zyl_arm_test_fault("aes256", "encrypt_block");
  {
    module_tree tree(zyl_load_test_module());
    EXPECT_EQ(tree.get(), nullptr);
  }
  zyl_arm_test_fault("aes256", "none");
  // The failed disk step left the module out of the error state: the next
  // tree's guarded entries work.
  module_tree tree(zyl_load_test_module());
  ASSERT_NE(tree.get(), nullptr);
  auto* algs = tree.get_interface<ZYLi_crypto_disk_algs>();
  ASSERT_NE(algs, nullptr);
  disk_alg_method_table t;
  ASSERT_EQ(algs->get_method_table(0, &t, sizeof t), 1);
  algs->release();
  const bytes key = random_bytes(32, 23);
  bytes ctx(512);
  EXPECT_EQ(t.set_key(32, key.data(), 512, ctx.data()), 0u);
}

}  // namespace
