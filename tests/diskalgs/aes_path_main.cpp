// The AES sector-cipher tests run twice: on the path the processor gets
// (AES-NI where it has it) and, with --aes-table-path, on the table core.
#include <gtest/gtest.h>

#include <cstring>

#include "diskalgs/ZYL_aes256_core.h"

// What the whole run uses, for tests that switch paths and switch back.
bool zyl_test_aes_table_path = false;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--aes-table-path") == 0) zyl_test_aes_table_path = true;
  ZYL_aes256_force_table_path(zyl_test_aes_table_path);
  return RUN_ALL_TESTS();
}
