/*
 * Checks how the RDRAND source turns 32-bit reads into output words and when it gives up. The
 * fixture puts a made-up CPUID answer and read function in place before it creates the source, and
 * a shared read counter then shows what a request cost. A request draws many reads per word,
 * compares the word with the one before it, and stores it only if it differs. Tests that enter the
 * error state do so in a child process, because the state is process-wide and would spoil the
 * tests that follow.
 */
#include "entropy/ZYL_entropy_bull_mountain_fips.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZYL_exception.h"
#include "ZYLi_rand_source.h"
#include "core/module/ZYL_crypto_dynamic_factory.h"
#include "core/object/ZYL_get_interface.h"
#include "core/object/ZYL_interface_ptr.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "entropy/ZYL_rdrand32.h"
#include "entropy_test_support.h"
#include "fake_processor.h"

namespace {

using rdrand_source = ZYL_entropy_bull_mountain_fips<ZYL_rdrand32>;
constexpr uint32_t draws = rdrand_source::draws_per_word;
// A value no request here can produce, so a test can tell an untouched count from one that was set
// to 0.
constexpr uint32_t no_count = 0xDEADBEEF;

class rdrand_source_test : public ::testing::Test {
 protected:
  // The counting reader returns 1, 2, 3 and so on, so no two words are equal. Calling present also
  // sets reads back to 0, which the exact read counts in the tests rely on.
  void SetUp() override {
    use_threadsafe_death_tests();
    fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::counting);
    source_ = new rdrand_source();
  }
  void TearDown() override {
    source_->release();
    fake_processor::restore();
  }
  rdrand_source* source_ = nullptr;
};

// Words are stored low byte first. The cast before each shift keeps a top byte of 0x80 or more
// from overflowing a signed int.
uint32_t word_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The wanted count is rounded up to whole words and then cut to the words that fit. Wanting 5
// bytes gives 8 in a buffer of 8 but 4 in a buffer of 5, and wanting 3 with room for 3 gives
// nothing.
TEST_F(rdrand_source_test, writes_whole_words_within_the_buffer) {
  struct row {
    uint32_t wanted, out_size, result;
  } rows[] = {
      {0, 8, 0}, {32, 32, 32}, {5, 8, 8}, {5, 5, 4}, {1, 1, 0}, {3, 3, 0}, {8, 6, 4}, {2, 64, 4},
  };
  for (const auto& r : rows) {
    // The rows share one running counter, so each measures from its own start.
    const uint32_t before = fake_processor::reads.load();
    std::vector<uint8_t> buf(r.out_size + 8, 0xCC);
    uint32_t produced = no_count;
    EXPECT_EQ(source_->get_entropy(r.wanted, buf.data(), r.out_size, &produced), r.result) << r.wanted;
    EXPECT_EQ(produced, r.result);
    // Each word is the last of 2048 draws; nothing lands past the buffer.
    EXPECT_EQ(fake_processor::reads.load() - before, r.result / 4 * draws);
    // A read's value is its place in the sequence. If before is 0, the first word must be 2048 and
    // the second 4096, which shows that the earlier draws of a word are thrown away and not mixed
    // in.
    for (uint32_t w = 0; w < r.result / 4; ++w) EXPECT_EQ(word_at(&buf[4 * w]), before + (w + 1) * draws);
    for (std::size_t i = r.result; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCC) << r.wanted << " at " << i;
  }
}

TEST_F(rdrand_source_test, gathers_nothing_without_buffer_or_rdrand) {
  // A null buffer returns 0 and leaves the count alone, unlike a request for zero bytes, which
  // stores 0 in it.
  uint32_t produced = no_count;
  EXPECT_EQ(source_->get_entropy(32, nullptr, 32, &produced), 0u);
  EXPECT_EQ(produced, no_count);

  for (host_cpuid_fn cpu : {fake_processor::intel_without_rdrand, fake_processor::amd_with_rdrand}) {
    // The source was created on a supported processor, so a result of 0 here shows that support is
    // looked up again when a request is made.
    fake_processor::present(cpu, fake_processor::counting);
    uint8_t buf[32];
    EXPECT_EQ(source_->get_entropy(32, buf, 32, &produced), 0u);
    EXPECT_EQ(produced, no_count);
    EXPECT_EQ(fake_processor::reads.load(), 0u);
  }
}

TEST_F(rdrand_source_test, a_draw_may_take_ten_reads) {
  fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::ninth_time_lucky);
  uint8_t buf[8];
  // Each draw succeeds on its tenth read, so two words cost 2 * 2048 * 10 = 40960 reads. Ten
  // failures in a row would enter the error state instead.
  EXPECT_EQ(source_->get_entropy(8, buf, 8, nullptr), 8u);
  EXPECT_EQ(fake_processor::reads.load(), 2 * draws * 10);
}

// Words A (9 in a row), B, then A (9 in a row): each run stays below the
// limit, so A, B and A are stored.
bool runs_of_nine(uint32_t* v) {
  // The index of the word being drawn: reads 0 to 2047 belong to word 0, and word 9 begins at read
  // 18432. The value stays the same through all draws of a word.
  const uint32_t word = fake_processor::reads.fetch_add(1) / draws;
  *v = (word == 9) ? 0xBBBB : 0xAAAA;
  return true;
}

TEST_F(rdrand_source_test, a_different_word_ends_a_run) {
  fake_processor::present(fake_processor::intel_with_rdrand, runs_of_nine);
  uint8_t buf[12];
  EXPECT_EQ(source_->get_entropy(12, buf, 12, nullptr), 12u);
  EXPECT_EQ(word_at(buf), 0xAAAAu);
  EXPECT_EQ(word_at(buf + 4), 0xBBBBu);
  EXPECT_EQ(word_at(buf + 8), 0xAAAAu);
  // Word 0 is stored, words 1 to 8 are dropped as repeats, and words 9 and 10 are stored, so 12
  // bytes take 11 words.
  EXPECT_EQ(fake_processor::reads.load(), 11 * draws);
  EXPECT_FALSE(ZYL_in_error_state());
}

// The random source asks for exactly the bytes requested: whole words only
// ever fill a multiple of 4, so any other length comes back short.
TEST_F(rdrand_source_test, random_requests_need_whole_words) {
  ZYLi_factory* system = ZYL_create_crypto_lib_factory();
  ZYLi_factory* tree = new ZYL_crypto_dynamic_factory(system);
  {
    // The inner scope makes both pointers let go of their objects before the tree is told to
    // release everything.
    ZYL_interface_ptr<ZYLi_rand_entropy> entropy(ZYL_get_interface<ZYLi_rand_entropy>(tree));
    ASSERT_NE(dynamic_cast<rdrand_source*>(entropy.get()), nullptr);
    ZYL_interface_ptr<ZYLi_rand_source> random(ZYL_get_interface<ZYLi_rand_source>(tree));
    ASSERT_TRUE(random);
    uint8_t out[32];
    // For 5 bytes there is room for one word, so the source returns 4. For 31 it returns 28, and
    // for 1 nothing.
    for (uint32_t length : {1u, 5u, 31u}) {
      try {
        random->get_random(length, out);
        ADD_FAILURE() << "no exception for " << length;
      } catch (const ZYL_exception& e) {
        EXPECT_EQ(e.code(), ZYL_E_ENTROPY) << length;
        EXPECT_STREQ(e.what(), "[0xCC060005] Not enough entropy available") << length;
      }
    }
    EXPECT_FALSE(ZYL_in_error_state());
    for (uint32_t length : {4u, 32u}) EXPECT_EQ(random->get_random(length, out), 0) << length;
  }
  tree->release_all();
  tree->release();
  system->release_all();
  system->release();
}

TEST_F(rdrand_source_test, real_rdrand_passes_on_a_processor_presented_as_intel) {
  // A null reader leaves the real instruction in use. CPUID stays made up, so the test also runs
  // on processors of other vendors.
  fake_processor::present(fake_processor::intel_with_rdrand, nullptr);
  // Bit 30 of ECX in leaf 1 is the RDRAND flag. The real CPUID has to be asked, since the
  // instruction faults on a processor without it.
  if (!(host_cpuid_real(1).ecx & 0x40000000u)) GTEST_SKIP() << "processor without RDRAND";
  uint8_t a[32] = {}, b[32] = {};
  EXPECT_EQ(source_->get_entropy(32, a, 32, nullptr), 32u);
  EXPECT_EQ(source_->get_entropy(32, b, 32, nullptr), 32u);
  EXPECT_NE(std::memcmp(a, b, 32), 0);
  EXPECT_FALSE(ZYL_in_error_state());
}

TEST_F(rdrand_source_test, callers_on_several_threads_are_served_in_turn) {
  std::vector<std::thread> threads;
  std::atomic<uint32_t> total{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      uint8_t buf[16];
      for (int i = 0; i < 4; ++i) total += source_->get_entropy(16, buf, 16, nullptr);
    });
  for (auto& t : threads) t.join();
  // Four threads make four calls of four words: 64 words, or 131072 reads.
  EXPECT_EQ(total.load(), 4u * 4 * 16);
  // Every word was distinct, so none was dropped.
  EXPECT_EQ(fake_processor::reads.load(), 4u * 4 * 4 * draws);
}

TEST_F(rdrand_source_test, ten_equal_words_enter_the_error_state) {
  EXPECT_EXIT(run_in_own_process([&] {
                fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::repeating);
                uint8_t buf[32];
                uint32_t produced = no_count;
                // The first word is stored; the run carries over into the next call.
                CHILD_CHECK(source_->get_entropy(4, buf, 32, &produced) == 4);
                CHILD_CHECK(word_at(buf) == 0x600DF00D);
                produced = no_count;
                try {
                  // The stored word already counts as the first of the run, so nine more equal
                  // ones make ten and the call throws.
                  source_->get_entropy(32, buf, 32, &produced);
                  CHILD_FAIL("no exception");
                } catch (const ZYL_exception& e) {
                  CHILD_CHECK(std::string(e.what()) == "[0xCC000009] Entropy failed continuous test (2)");
                  // The catch would also accept a derived class, so the exact type is compared.
                  CHILD_CHECK(typeid(e) == typeid(ZYL_exception));
                }
                CHILD_CHECK(produced == no_count);
                CHILD_CHECK(fake_processor::reads.load() == 10 * draws);
                CHILD_CHECK(ZYL_in_error_state());
                CHILD_CHECK(recorded_failure_cause() == "0xCC000009 : Entropy failed continuous test (2)");
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(rdrand_source_test, ten_failed_reads_enter_the_error_state) {
  EXPECT_EXIT(run_in_own_process([&] {
                fake_processor::present(fake_processor::intel_with_rdrand, fake_processor::failing);
                uint8_t buf[4];
                try {
                  source_->get_entropy(4, buf, 4, nullptr);
                  CHILD_FAIL("no exception");
                } catch (const ZYL_exception& e) {
                  CHILD_CHECK(e.code() == ZYL_E_ERROR_STATE);
                  CHILD_CHECK(std::string(e.what()) == "[0xCC000009] Entropy failed continuous test");
                }
                // The first draw gives up after ten failed reads, so no word is ever completed.
                CHILD_CHECK(fake_processor::reads.load() == 10);
                CHILD_CHECK(ZYL_in_error_state());
                CHILD_CHECK(recorded_failure_cause() == "0xCC000009 : Entropy failed continuous test");
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(rdrand_source_test, refuses_in_the_error_state) {
  EXPECT_EXIT(run_in_own_process([&] {
                ZYL_enter_error_state("Kat self tests failed", ZYL_E_ERROR_STATE);
                uint8_t buf[4];
                uint32_t produced = no_count;
                // Outside the error state a null buffer just returns 0. That it throws here shows
                // that the state is checked before the buffer.
                for (uint8_t* out : {buf, static_cast<uint8_t*>(nullptr)}) {
                  try {
                    source_->get_entropy(4, out, 4, &produced);
                    CHILD_FAIL("no exception");
                  } catch (const ZYL_exception& e) {
                    CHILD_CHECK(std::string(e.what()) ==
                                "[0xCC000009] Cryptographic module is in an error state and cannot be accessed");
                  }
                }
                CHILD_CHECK(produced == no_count);
                CHILD_CHECK(fake_processor::reads.load() == 0);
                // The refusal records nothing of its own.
                CHILD_CHECK(recorded_failure_cause() == "0xCC000009 : Kat self tests failed");
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
