#include "core/module/ZYL_crypto_dynamic_factory.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "ZYLi_crypto_disk_algs.h"
#include "ZYLi_integrity.h"
#include "ZYLi_rand_entropy.h"
#include "ZYLi_rand_source.h"
#include "core/object/ZYL_get_interface.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "diskalgs/ZYL_crypto_disk_algs.h"
#include "entropy/ZYL_entropy_bull_mountain_fips.h"
#include "entropy/ZYL_win32_crypto_entropy.h"
#include "entropy/fake_processor.h"
#include "support/timing.h"

namespace {

// A system factory as the tree gives one: a crypto library factory, whose
// platform child answers the mutex and the thread manager.
class dynamic_factory_test : public ::testing::Test {
 protected:
  void TearDown() override {
    fake_processor::restore();
    system_->release_all();
    system_->release();
  }
  ZYLi_factory* system_ = ZYL_create_crypto_lib_factory();
};

TEST_F(dynamic_factory_test, intel_with_rdrand_gets_the_rdrand_source) {
  fake_processor::present(fake_processor::intel_with_rdrand, nullptr);
  auto* f = new ZYL_crypto_dynamic_factory(system_);
  ZYLi_instance* a = f->get_interface("class ZYLi_rand_entropy", nullptr);
  ZYLi_instance* b = f->get_interface("CLASS ZYLI_RAND_ENTROPY_FIPS", nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(dynamic_cast<ZYL_entropy_bull_mountain_fips<ZYL_rdrand32>*>(a), nullptr);
  a->release();
  b->release();
  f->release_all();
  EXPECT_EQ(f->get_interface("class ZYLi_rand_entropy", nullptr), nullptr);
  f->release();
}

TEST_F(dynamic_factory_test, other_processors_get_the_network_source) {
  for (host_cpuid_fn cpu : {fake_processor::amd_with_rdrand, fake_processor::intel_without_rdrand}) {
    fake_processor::present(cpu, nullptr);
    auto* f = new ZYL_crypto_dynamic_factory(system_);
    ZYLi_instance* a = f->get_interface("class ZYLi_rand_entropy_fips", nullptr);
    auto* collector = dynamic_cast<ZYL_win32_crypto_entropy*>(a);
    ASSERT_NE(collector, nullptr);
    ZYLi_thread* thread = collector->collector_for_test();
    ASSERT_NE(thread, nullptr);
    f->release_all();  // stops the collector
    EXPECT_NO_THROW(thread->wait(hang_limit_ms));
    EXPECT_FALSE(thread->is_running());
    thread->release();
    a->release();
    EXPECT_EQ(f->get_interface("class ZYLi_rand_entropy", nullptr), nullptr);
    f->release();
  }
}

TEST_F(dynamic_factory_test, children_answer_with_the_callers_owner) {
  auto* f = new ZYL_crypto_dynamic_factory(system_);
  // Its integrity library factory holds it.
  EXPECT_EQ(f->ref_count(), 2);
  auto* check = ZYL_get_interface<ZYLi_integrity_check>(f);
  ASSERT_NE(check, nullptr);
  check->release();
  ZYLi_buffer* buffer = ZYL_get_interface<ZYLi_buffer>(f);
  ASSERT_NE(buffer, nullptr);
  buffer->release();
  // The random source of the second crypto library factory, owned by the
  // factory that was asked, finds its entropy through it.
  auto* random = ZYL_get_interface<ZYLi_rand_source>(f);
  ASSERT_NE(random, nullptr);
  EXPECT_EQ(random, ZYL_get_interface<ZYLi_rand_source>(f));
  random->release();
  random->release();
  EXPECT_EQ(f->get_interface("class ZYLi_nothing", nullptr), nullptr);
  f->release_all();
  EXPECT_EQ(f->ref_count(), 1);
  f->release();
}

// One restricted object per factory, made on the first request (from
// however many threads at once) and made anew after release_all.
TEST_F(dynamic_factory_test, disk_algorithms_object_is_made_once_and_shared) {
  fake_processor::present(fake_processor::intel_with_rdrand, nullptr);
  auto* f = new ZYL_crypto_dynamic_factory(system_);
  ZYLi_instance* got[8] = {};
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = f->get_interface("CLASS ZYLI_CRYPTO_DISK_ALGS", nullptr); });
  for (auto& t : threads) t.join();
  auto* algs = dynamic_cast<ZYL_crypto_disk_algs*>(got[0]);
  ASSERT_NE(algs, nullptr);
  for (ZYLi_instance* g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(algs->ref_count(), 9);  // the factory's and one per request
  disk_alg_method_table t;
  EXPECT_EQ(algs->get_method_table(0, &t, sizeof t), 1);
  EXPECT_EQ(algs->get_method_table(1, &t, sizeof t), 0);  // restricted
  EXPECT_EQ(algs->get_preboot_image(ZYL_DISK_ALG_RC5_18, nullptr, 0), 0u);
  f->release_all();
  EXPECT_EQ(algs->ref_count(), 8);
  ZYLi_instance* fresh = f->get_interface(ZYLi_crypto_disk_algs::interface_name, nullptr);
  EXPECT_NE(fresh, nullptr);
  EXPECT_NE(fresh, got[0]);
  for (ZYLi_instance* g : got) g->release();
  if (fresh) fresh->release();
  f->release_all();
  f->release();
}

TEST_F(dynamic_factory_test, null_system_factory_is_refused) {
  try {
    ZYL_crypto_dynamic_factory f(nullptr);
    ADD_FAILURE();
  } catch (const ZYL_initialization_exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000007] ZYL_crypto_dynamic_factory: null system_factory");
  }
}

// The real RDRAND instruction of this machine feeds the source when the
// processor is presented as an Intel one.
TEST_F(dynamic_factory_test, rdrand_fed_random_source_gives_distinct_balanced_output) {
  fake_processor::present(fake_processor::intel_with_rdrand, nullptr);
  uint32_t probe = 0;
  if (!host_rdrand32_real(&probe)) GTEST_SKIP() << "no RDRAND on this processor";
  auto* f = new ZYL_crypto_dynamic_factory(system_);
  auto* random = ZYL_get_interface<ZYLi_rand_source>(f);
  ASSERT_NE(random, nullptr);
  std::set<std::string> seen;
  uint64_t ones = 0;
  constexpr int requests = 10000;
  for (int i = 0; i < requests; ++i) {
    uint8_t out[32];
    ASSERT_EQ(random->get_random(sizeof out, out), 0);
    seen.emplace(reinterpret_cast<const char*>(out), sizeof out);
    for (uint8_t b : out) ones += static_cast<uint64_t>(__builtin_popcount(b));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(requests));
  // 2,560,000 bits: a fair source lands within a few hundred of half.
  const double bits = requests * 32.0 * 8.0;
  EXPECT_NEAR(static_cast<double>(ones) / bits, 0.5, 0.005);
  random->release();
  f->release_all();
  f->release();
}

}  // namespace
