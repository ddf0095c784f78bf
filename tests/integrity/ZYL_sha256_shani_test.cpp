// The two paths of the SHA-256 compression side by side: the same chaining
// values for any run of blocks, and the known-answer test runs the path
// that every check runs.
#include "integrity/ZYL_sha256_shani.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_cpu.h"
#include "integrity/ZYL_hmac_sha256.h"
#include "integrity/ZYL_sha256.h"

extern bool zyl_test_sha_portable_path;

namespace {

// Switches the compression to one path for a scope.
class on_path {
 public:
  explicit on_path(bool portable) { ZYL_sha256_force_portable_path(portable); }
  ~on_path() { ZYL_sha256_force_portable_path(zyl_test_sha_portable_path); }
};

class with_fault {
 public:
  explicit with_fault(ZYL_sha256_fault f) { ZYL_sha256_set_fault(f); }
  ~with_fault() { ZYL_sha256_set_fault(ZYL_sha256_fault::none); }
};

class sha256_paths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_cpu_has_sha()) GTEST_SKIP() << "this processor has no SHA extensions";
  }
};

TEST(sha256_path, the_processor_and_the_switch_choose_it) {
  {
    on_path p(true);
    EXPECT_FALSE(ZYL_sha256_uses_sha_extensions());
  }
  on_path p(false);
  EXPECT_EQ(ZYL_sha256_uses_sha_extensions(), host_cpu_has_sha());
}

// Runs of 0 to 9 blocks and a long one, read from an address of no
// particular alignment, each from a chaining value the run before left.
TEST_F(sha256_paths, every_run_of_blocks_gives_the_portable_chaining_value) {
  std::vector<uint8_t> data(64 * 210 + 3);
  uint32_t seed = 7;
  for (uint8_t& b : data) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  sha256_ctx portable, extensions;
  ZYL_sha256_init(&portable);
  ZYL_sha256_init(&extensions);
  for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 200u}) {
    const uint8_t* blocks = data.data() + 3;
    {
      on_path p(true);
      ZYL_sha256_compress(&portable, blocks, count);
    }
    ZYL_sha256_shani_compress(extensions.h, blocks, count);
    ASSERT_EQ(0, std::memcmp(portable.h, extensions.h, sizeof portable.h)) << count << " blocks";
  }
}

// A fault in the path that runs fails the known-answer test; the same
// fault in the other path does not.
TEST_F(sha256_paths, the_known_answer_test_runs_the_chosen_path) {
  struct row {
    bool portable;
    ZYL_sha256_fault fault;
    int expected;
  } rows[] = {
      {false, ZYL_sha256_fault::sha_extensions, 0},
      {false, ZYL_sha256_fault::portable, 1},
      {true, ZYL_sha256_fault::portable, 0},
      {true, ZYL_sha256_fault::sha_extensions, 1},
  };
  for (const row& r : rows) {
    on_path p(r.portable);
    with_fault f(r.fault);
    EXPECT_EQ(ZYL_hmac_sha256_self_test(), r.expected)
        << (r.portable ? "portable path" : "SHA extensions") << ", fault in the "
        << (r.fault == ZYL_sha256_fault::portable ? "portable code" : "SHA extensions");
  }
  EXPECT_EQ(ZYL_hmac_sha256_self_test(), 1);
}

}  // namespace
