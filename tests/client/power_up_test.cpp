// The power-up as a client meets it: the shipped module records "Passed";
// the test build of the module, with one self test broken through its seam
// entry before the export, returns null, records "Failed" and the cause of
// its error state. Each broken case runs in a process of its own, with a
// registry of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "client/module_client.h"
#include "client/module_records.h"

namespace {

TEST(power_up_client_test, shipped_module_records_a_pass) {
  module_tree tree;
  ASSERT_NE(tree.get(), nullptr);
  EXPECT_EQ(zyl_module_record(ZYL_MODULE_PATH, u"IntegrityStatus"), "Passed");
  EXPECT_EQ(zyl_module_record(ZYL_MODULE_PATH, u"FailureStateCause"), "(missing)");
}

struct broken_self_test {
  const char* what;
  const char* kind;
  const char* operation;
  uint32_t skip;
};

const broken_self_test broken_self_tests[] = {
    {"CBC wrong in its second block", "kit_corrupt", "cipher_encrypt_update", 5},  // after ECB's four blocks
    {"key pair whose halves do not match", "kit_corrupt", "keygen_generate", 0},
    {"DRBG self test fails", "kit_fail", "drbg_self_test", 0},
    {"wrong SHA-1", "kit_corrupt", "digest_final", 0},
    {"crypto context that cannot be made", "kit_fail", "cr_ctx_new", 0},
};

// 0 when the export refused and the records say why; else the check that failed.
int export_with(const broken_self_test& row) {
  char root[] = "/tmp/zyl-power-up-XXXXXX";
  if (!mkdtemp(root)) return 10;
  setenv("ZYL_REGISTRY_ROOT", root, 1);
  zyl_arm_test_fault(row.kind, row.operation, 1, row.skip);
  module_tree tree(zyl_load_test_module());
  int result = 0;
  if (tree.get()) result = 1;
  else if (zyl_module_record(ZYL_TEST_MODULE_PATH, u"IntegrityStatus") != "Failed") result = 2;
  else if (zyl_module_record(ZYL_TEST_MODULE_PATH, u"FailureStateCause") != "0xCC000009 : Kat self tests failed")
    result = 3;
  std::filesystem::remove_all(root);
  return result;
}

TEST(power_up_client_test, each_broken_self_test_refuses_the_export) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const broken_self_test& row : broken_self_tests)
    EXPECT_EXIT(std::exit(export_with(row)), ::testing::ExitedWithCode(0), "") << row.what;
}

}  // namespace
