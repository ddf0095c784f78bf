// The SHA-256 and HMAC tests run twice: on the path the processor gets (the
// SHA extensions where it has them) and, with --sha-portable-path, on the
// portable code.
#include <gtest/gtest.h>

#include <cstring>

#include "integrity/ZYL_sha256.h"

// What the whole run uses, for tests that switch paths and switch back.
bool zyl_test_sha_portable_path = false;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--sha-portable-path") == 0) zyl_test_sha_portable_path = true;
  ZYL_sha256_force_portable_path(zyl_test_sha_portable_path);
  return RUN_ALL_TESTS();
}
