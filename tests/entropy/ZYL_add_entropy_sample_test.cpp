#include "entropy/ZYL_add_entropy_sample.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "ZYL_exception.h"
#include "entropy/ZYL_crypto_entropy_buffer.h"
#include "entropy_test_support.h"

namespace {

class continuous_test : public ::testing::Test {
 protected:
  void SetUp() override {
    use_threadsafe_death_tests();
    ZYL_continuous_test_reset();
  }
  std::vector<uint8_t> drain() {
    std::vector<uint8_t> out(64);
    out.resize(pool_.read(out.data(), 64));
    return out;
  }
  ZYL_crypto_entropy_buffer pool_;
};

TEST_F(continuous_test, first_block_is_accepted_then_repeats_are_dropped) {
  ZYL_add_entropy_sample(0xAAAA1234, 16, &pool_);
  EXPECT_EQ(drain(), (std::vector<uint8_t>{0x34, 0x12}));
  ZYL_add_entropy_sample(0xBBBB1234, 16, &pool_);  // same low 16 bits
  EXPECT_EQ(drain(), std::vector<uint8_t>{});
  EXPECT_EQ(ZYL_continuous_test_snapshot().repeats, 1u);
  ZYL_add_entropy_sample(0x5678, 16, &pool_);
  EXPECT_EQ(drain(), (std::vector<uint8_t>{0x78, 0x56}));
  EXPECT_EQ(ZYL_continuous_test_snapshot().repeats, 0u);
}

TEST_F(continuous_test, alternating_blocks_are_all_accepted) {
  for (int i = 0; i < 40; ++i) ZYL_add_entropy_sample(i % 2 ? 0xB0B0 : 0xA0A0, 16, &pool_);
  EXPECT_EQ(pool_.available(), 80u);
  EXPECT_EQ(ZYL_continuous_test_snapshot().repeats, 0u);
}

TEST_F(continuous_test, nine_repeats_in_a_row_are_dropped) {
  for (int i = 0; i < 10; ++i) ZYL_add_entropy_sample(0x10000u * i + 0x4242, 16, &pool_);
  EXPECT_EQ(pool_.available(), 2u);
  EXPECT_EQ(ZYL_continuous_test_snapshot().repeats, 9u);
  EXPECT_FALSE(ZYL_in_error_state());
}

TEST_F(continuous_test, tenth_repeat_enters_the_error_state) {
  EXPECT_EXIT(run_in_own_process([&] {
                for (int i = 0; i < 10; ++i) ZYL_add_entropy_sample(0x4242, 16, &pool_);
                CHILD_CHECK(!ZYL_in_error_state());
                try {
                  ZYL_add_entropy_sample(0x4242, 16, &pool_);
                  CHILD_FAIL("no exception");
                } catch (const ZYL_exception& e) {
                  CHILD_CHECK(e.code() == ZYL_E_ERROR_STATE);
                  CHILD_CHECK(std::string(e.what()) == "[0xCC000009] Entropy failed continuous test (add)");
                }
                CHILD_CHECK(ZYL_in_error_state());
                CHILD_CHECK(recorded_failure_cause() == "0xCC000009 : Entropy failed continuous test (add)");
                CHILD_CHECK(pool_.available() == 2);
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(continuous_test, block_lengths_follow_the_bit_count) {
  // 8 bits: two samples per block; the first block reaches the pool sample
  // by sample.
  ZYL_add_entropy_sample(0x1101, 8, &pool_);
  ZYL_add_entropy_sample(0x2202, 8, &pool_);
  EXPECT_EQ(drain(), (std::vector<uint8_t>{0x01, 0x02}));
  ZYL_add_entropy_sample(0x03, 8, &pool_);
  EXPECT_EQ(drain(), std::vector<uint8_t>{});  // the block is still open
  ZYL_add_entropy_sample(0x04, 8, &pool_);
  EXPECT_EQ(drain(), (std::vector<uint8_t>{0x04, 0x03}));  // newest sample lowest

  // 5 bits: blocks of 20 bits from 4 samples, partly through the accumulator.
  ZYL_continuous_test_reset();
  ZYL_crypto_entropy_buffer five;
  for (uint64_t s : {1, 2, 3, 4, 5, 6, 7, 8}) ZYL_add_entropy_sample(s, 5, &five);
  std::vector<uint8_t> out(16);
  out.resize(five.read(out.data(), 16));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x41, 0x0C, 0xE8, 0x98, 0x22}));
  EXPECT_EQ(ZYL_continuous_test_snapshot().reference_bits, 20u);

  // 64 bits, and more: each block is one whole sample, 8 bytes.
  for (uint32_t nbits : {64u, 100u}) {
    ZYL_continuous_test_reset();
    ZYL_crypto_entropy_buffer wide;
    ZYL_add_entropy_sample(0x0102030405060708ull, nbits, &wide);
    ZYL_add_entropy_sample(0x1112131415161718ull, nbits, &wide);
    EXPECT_EQ(wide.available(), 16u) << nbits;
  }
}

TEST_F(continuous_test, sources_of_two_trees_may_sample_at_once) {
  // Each thread stands for one source holding its own mutex; the process-wide
  // state must still see one sample at a time.
  constexpr int samples = 20000;
  ZYL_crypto_entropy_buffer other;
  std::mutex own_a, own_b;
  auto feed = [](std::mutex& own, ZYL_crypto_entropy_buffer& pool, uint64_t parity) {
    for (int i = 0; i < samples / 2; ++i) {
      std::lock_guard<std::mutex> hold(own);
      // Even values on one thread and odd on the other: no block can ever
      // equal the one accepted before it.
      ZYL_add_entropy_sample(2 * static_cast<uint64_t>(i) + parity, 16, &pool);
    }
  };
  std::thread a(feed, std::ref(own_a), std::ref(pool_), 0);
  std::thread b(feed, std::ref(own_b), std::ref(other), 1);
  a.join();
  b.join();
  EXPECT_EQ(pool_.available() + other.available(), 2u * samples);
  EXPECT_EQ(ZYL_continuous_test_snapshot().current_bits, 0u);
}

}  // namespace
