/*
 * Checks the layer that decides from CPUID whether RDRAND may be used and that makes single reads
 * with it. Most tests present a made-up processor first, while two ask the real one, and the
 * fixture puts the real one back after each test.
 */
#include "entropy/ZYL_rdrand32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_processor.h"

namespace {

class rdrand32_test : public ::testing::Test {
 protected:
  void TearDown() override { fake_processor::restore(); }
};

// The two check functions return 0 for yes, while is_supported returns true. The third row has the
// feature bit but the wrong vendor, and is refused.
TEST_F(rdrand32_test, only_an_intel_processor_with_the_feature_counts) {
  struct row {
    host_cpuid_fn cpuid;
    int intel;
    int rdrand;
  } rows[] = {
      {fake_processor::intel_with_rdrand, 0, 0},
      {fake_processor::intel_without_rdrand, 0, 1},
      {fake_processor::amd_with_rdrand, 1, 1},
  };
  for (const auto& r : rows) {
    fake_processor::present(r.cpuid, nullptr);
    EXPECT_EQ(ZYL_check_genuine_intel(), r.intel);
    EXPECT_EQ(ZYL_check_rdrand(), r.rdrand);
    EXPECT_EQ(ZYL_rdrand32::is_supported(), r.rdrand == 0);
  }
}

TEST_F(rdrand32_test, answer_is_computed_once) {
  fake_processor::present(fake_processor::intel_with_rdrand, nullptr);
  EXPECT_TRUE(ZYL_rdrand32::is_supported());
  // This swaps CPUID without going through present, so the remembered answer stays. The loop in
  // the test above needs present because it makes the answer be worked out afresh.
  host_cpu_override_cpuid(fake_processor::amd_with_rdrand);
  EXPECT_TRUE(ZYL_rdrand32::is_supported());
}

TEST_F(rdrand32_test, this_processor_is_judged_by_its_vendor) {
  fake_processor::restore();
  const host_cpuid_result leaf0 = host_cpuid_real(0);
  char vendor[13] = {};
  // Leaf 0 spreads the vendor name over EBX, EDX and ECX, in that order. The thirteenth byte stays
  // zero and ends the string.
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;
  const bool feature = (host_cpuid_real(1).ecx & 0x40000000u) != 0;
  EXPECT_EQ(ZYL_rdrand32::is_supported(), intel && feature) << vendor;
}

TEST_F(rdrand32_test, read_reports_what_the_instruction_gave) {
  uint32_t v = 7;
  fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::failing);
  EXPECT_FALSE(ZYL_rdrand32().read(&v));
  // The plain function reports failure as 1, where read returns false. Neither touches the
  // caller's value, so v is still 7.
  EXPECT_EQ(ZYL_read_rdrand(&v), 1);
  EXPECT_EQ(v, 7u);
  fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::counting);
  EXPECT_TRUE(ZYL_rdrand32().read(&v));
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(fake_processor::reads.load(), 1u);  // no retry
}

TEST_F(rdrand32_test, real_instruction_delivers_when_present) {
  fake_processor::restore();
  if (!(host_cpuid_real(1).ecx & 0x40000000u)) GTEST_SKIP() << "processor without RDRAND";
  uint32_t a = 0, b = 0;
  int delivered = 0;
  for (int i = 0; i < 100; ++i) delivered += ZYL_rdrand32().read(i % 2 ? &a : &b) ? 1 : 0;
  // RDRAND may have no data ready at times, so up to nine misses in 100 are tolerated.
  EXPECT_GT(delivered, 90);
  EXPECT_NE(a, b);
}

}  // namespace
