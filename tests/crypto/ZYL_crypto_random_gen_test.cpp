/*
 * Runs the random generator against a scripted entropy source and the toolkit's fault seam, and
 * checks what a request draws, returns, wipes and records. The generator reaches its entropy
 * through an owner factory, so the source's log of requested lengths and the owner's lookup count
 * show the path a request took. Toolkit call counts show how many attempts were made. Logs and
 * counts are compared exactly, so they are cleared wherever a later check must stand alone. Cases
 * that enter the error state run in child processes and answer by exit code.
 */
#include "crypto/ZYL_crypto_random_gen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "ZYL_exception.h"
#include "core/module/ZYL_fips_state.h"
#include "core/module/ZYL_test_records.h"
#include "core/object/ZYL_factory.h"
#include "core/registry_fixture.h"
#include "host/host_registry.h"
#include "tests/crypto/scripted_entropy.h"
#include "toolkit/kit.h"

namespace {

class random_gen_test : public registry_fixture {
 protected:
  void SetUp() override {
    registry_fixture::SetUp();
    // Armed faults and call counts belong to the process, not to the fixture: what an earlier test
    // left would fail calls here or spoil the exact counts.
    kit_test_clear();
    owner_.source = &source_;
  }
  void TearDown() override {
    kit_test_clear();
    registry_fixture::TearDown();
  }

  // Needs both the code and the text to match. An exception of an unrelated type is not caught
  // here and fails the test by leaving it.
  template <class F>
  static void expect_failure(F f, uint32_t code, const char* message) {
    try {
      f();
      ADD_FAILURE() << "no exception";
    } catch (const ZYL_exception& e) {
      EXPECT_EQ(e.code(), code);
      // Skips the code prefix: "[0xCC060006] " is 1 + 10 + 1 + 1 = 13 characters.
      EXPECT_EQ(std::string(e.what()).substr(13), message);
    }
  }

  // Declared before owner_, which holds a pointer to it, and so destroyed after it.
  scripted_entropy source_;
  entropy_factory owner_;
};

TEST_F(random_gen_test, each_request_draws_its_length_then_the_reseeds) {
  auto* gen = new ZYL_crypto_random_gen(&owner_);
  uint8_t out[64];
  ASSERT_EQ(gen->get_random(sizeof out, out), 0);
  // The request's own bytes, then the reseed of the seeding call and that
  // of the attempt; the toolkit instantiates from the operating system.
  EXPECT_EQ(source_.requests, (std::vector<uint32_t>{64, 32, 32}));
  source_.requests.clear();
  // Another length shows that the first draw follows the request while both reseeds stay at 32
  // bytes.
  ASSERT_EQ(gen->get_random(16, out), 0);
  EXPECT_EQ(source_.requests, (std::vector<uint32_t>{16, 32, 32}));
  gen->release();
}

TEST_F(random_gen_test, the_source_found_once_serves_every_reseed) {
  auto* gen = new ZYL_crypto_random_gen(&owner_);
  uint8_t out[32];
  ASSERT_EQ(gen->get_random(sizeof out, out), 0);
  const int after_first = owner_.lookups.load();
  EXPECT_EQ(after_first, 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(gen->get_random(sizeof out, out), 0);
  EXPECT_EQ(owner_.lookups.load(), after_first);
  // One request before the loop and five in it, three draws each: 18.
  EXPECT_EQ(source_.requests.size(), 6u * 3u);
  gen->release();

  // An owner that answers only the plain name: the object holds no source,
  // so each request asks for it again and its reseed looks it up through
  // the owner, the plain name last.
  owner_.answers = ZYLi_rand_entropy::interface_name;
  owner_.lookups.store(0);
  source_.requests.clear();
  auto* plain = new ZYL_crypto_random_gen(&owner_);
  ASSERT_EQ(plain->get_random(sizeof out, out), 0);
  // Without a source held the request draws no entropy of its own: only the
  // attempt's reseed does.
  EXPECT_EQ(source_.requests, (std::vector<uint32_t>{32}));
  // One lookup by the request itself, then two by the reseed: a name this owner does not answer,
  // then the plain one.
  EXPECT_EQ(owner_.lookups.load(), 1 + 2);
  plain->release();
}

TEST_F(random_gen_test, threads_at_once_are_served_one_request_at_a_time) {
  auto* gen = new ZYL_crypto_random_gen(&owner_);
  constexpr int threads = 8, each = 100;
  // Sized before the threads start, and each thread appends to its own element, so the outputs
  // need no lock.
  std::vector<std::vector<std::string>> outputs(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      // A length of its own per thread, to tell the requests apart.
      std::vector<uint8_t> out(40 + t);
      for (int i = 0; i < each; ++i) {
        // A failed request ends the thread early; its output list then stays below 100 and the
        // size check after the join reports it.
        if (gen->get_random(static_cast<uint32_t>(out.size()), out.data()) != 0) return;
        outputs[t].emplace_back(out.begin(), out.end());
      }
    });
  for (std::thread& w : workers) w.join();
  std::set<std::string> seen;
  for (const auto& o : outputs) {
    EXPECT_EQ(o.size(), static_cast<std::size_t>(each));
    seen.insert(o.begin(), o.end());
  }
  // Outputs of different threads differ in length (40 to 47 bytes), so a missing entry here means
  // that one thread got the same bytes twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * each));
  // Each request's own draw and its two reseeds came one after the other.
  ASSERT_EQ(source_.requests.size(), static_cast<std::size_t>(threads * each * 3));
  // Overlapping requests would put a 32 where a length of 40 to 47 belongs, or the reverse. The
  // fatal size check above (8 x 100 x 3 = 2400) keeps i + 2 in range.
  for (std::size_t i = 0; i < source_.requests.size(); i += 3) {
    EXPECT_GE(source_.requests[i], 40u) << i;
    EXPECT_EQ(source_.requests[i + 1], 32u) << i;
    EXPECT_EQ(source_.requests[i + 2], 32u) << i;
  }
  gen->release();
}

TEST_F(random_gen_test, outputs_are_distinct) {
  auto* gen = new ZYL_crypto_random_gen(&owner_);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    uint8_t out[32];
    ASSERT_EQ(gen->get_random(sizeof out, out), 0);
    seen.insert(std::string(reinterpret_cast<char*>(out), sizeof out));
  }
  EXPECT_EQ(seen.size(), 200u);
  gen->release();
}

TEST_F(random_gen_test, nine_failed_attempts_then_success_stay_operational) {
  auto* gen = new ZYL_crypto_random_gen(&owner_);
  // The second argument is how many calls fail. After nine, the tenth and last attempt succeeds;
  // with ten, the death test below ends in the error state.
  kit_test_fail("random_generate", 9);
  uint8_t out[32];
  EXPECT_EQ(gen->get_random(sizeof out, out), 0);
  EXPECT_EQ(kit_test_calls("random_generate"), 10u);
  EXPECT_FALSE(ZYL_in_error_state());
  gen->release();
}

TEST_F(random_gen_test, short_entropy_fails_without_error_state_and_wipes) {
  auto* gen = new ZYL_crypto_random_gen(&owner_);
  uint8_t out[32];
  // A non-zero fill, so that the zeros expected after the failure can only come from a wipe.
  std::memset(out, 0xEE, sizeof out);
  source_.short_by = 4;
  expect_failure([&] { gen->get_random(sizeof out, out); }, ZYL_E_ENTROPY, "Not enough entropy available");
  for (uint8_t b : out) EXPECT_EQ(b, 0);
  // Back to full draws, so that the zero count is the one fault left. The same generator serves
  // both cases because an entropy failure does not enter the error state.
  source_.short_by = 0;
  source_.zero_produced = true;
  expect_failure([&] { gen->get_random(sizeof out, out); }, ZYL_E_ENTROPY, "Zero bytes of entropy returned");
  EXPECT_FALSE(ZYL_in_error_state());
  gen->release();
}

TEST_F(random_gen_test, a_starved_reseed_fails_the_request_at_once_and_leaves_the_module_operational) {
  auto* gen = new ZYL_crypto_random_gen(&owner_);
  uint8_t out[32];
  // full_calls is how many draws succeed before the source runs short. With {32, 2} the request's
  // own draw and the first reseed are served, one generate call starts, and its reseed, the third
  // draw, fails.
  struct row {
    uint32_t length, full_calls;
    std::vector<uint32_t> requests;  // one short reseed each, not ten attempts
    uint32_t generate_calls;
  } rows[] = {
      {1, 1, {1, 32}, 0},       // the reseed before the attempts
      {32, 1, {32, 32}, 0},
      {32, 2, {32, 32, 32}, 1},  // the reseed of the first attempt
  };
  for (const row& r : rows) {
    kit_test_clear();
    source_.requests.clear();
    source_.full_calls = r.full_calls;
    expect_failure([&] { gen->get_random(r.length, out); }, ZYL_E_ENTROPY, "Not enough entropy available");
    EXPECT_EQ(source_.requests, r.requests) << r.length;
    EXPECT_EQ(kit_test_calls("random_generate"), r.generate_calls) << r.length;
  }
  EXPECT_FALSE(ZYL_in_error_state());
  EXPECT_EQ(read_string(host_hive::local_machine, ZYL_test_records_key_path(nullptr), u"FailureStateCause"),
            "(missing)");
  // Once the source has entropy again, requests succeed.
  source_.full_calls = UINT32_MAX;
  EXPECT_EQ(gen->get_random(1, out), 0);
  EXPECT_EQ(gen->get_random(sizeof out, out), 0);
  gen->release();
}

TEST_F(random_gen_test, seed_uses_caller_bytes_only_without_a_source) {
  auto* gen = new ZYL_crypto_random_gen(&owner_);
  const uint8_t material[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  gen->seed(material, sizeof material);
  // With a source at hand the caller's eight bytes never reach the toolkit; the last draw logged
  // has length 0.
  EXPECT_EQ(kit_test_calls("random_seed"), 0u);
  EXPECT_EQ(source_.requests.back(), 0u);
  gen->release();

  entropy_factory none;  // answers no entropy name
  auto* lonely = new ZYL_crypto_random_gen(&none);
  lonely->seed(material, sizeof material);  // the draw fails: ignored
  EXPECT_EQ(kit_test_calls("random_seed"), 1u);
  lonely->release();

  kit_test_fail("lib_ctx_new");
  auto* broken = new ZYL_crypto_random_gen(&owner_);
  // The same fault makes get_random throw, as init_failures_name_their_step shows; seed swallows
  // it.
  EXPECT_NO_THROW(broken->seed(material, sizeof material));
  broken->release();
}

TEST_F(random_gen_test, callback_without_a_source) {
  // Start at 7 so that the zeros below prove the callback sets both counts even when it finds no
  // source.
  int32_t written = 7, produced = 7;
  uint8_t buffer[32];
  EXPECT_EQ(ZYL_crypto_random_gen::entropy_callback(nullptr, buffer, 32, 32, &written, &produced),
            ZYL_E_INTERFACE_NOT_FOUND);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(produced, 0);
  entropy_factory none;
  EXPECT_EQ(ZYL_crypto_random_gen::entropy_callback(&none, buffer, 32, 32, &written, &produced),
            ZYL_E_INTERFACE_NOT_FOUND);
  // The plain name is the fallback.
  owner_.answers = ZYLi_rand_entropy::interface_name;
  EXPECT_EQ(ZYL_crypto_random_gen::entropy_callback(&owner_, buffer, 32, 32, &written, &produced), 0u);
  EXPECT_EQ(written, 32);
  source_.short_by = 1;
  // A draw one byte short is reported through the return code, not by an exception.
  EXPECT_NE(ZYL_crypto_random_gen::entropy_callback(&owner_, buffer, 32, 32, &written, &produced), 0u);
}

TEST_F(random_gen_test, init_failures_name_their_step) {
  struct row {
    const char* operation;
    const char* message;
  } rows[] = {
      {"lib_ctx_new", "Unable to create library context"},
      {"cr_ctx_new", "Unable to create cryptographic context"},
      {"cr_new", "Failed to create cryptographic object"},
      {"cr_set_info", "Failed to set callback for entropy"},
  };
  for (const auto& r : rows) {
    kit_test_clear();
    // Hits a single call, so the second request succeeds. Construction passes with the fault
    // armed: the toolkit is set up by the first request, not by the constructor.
    kit_test_fail(r.operation);
    auto* gen = new ZYL_crypto_random_gen(&owner_);
    uint8_t out[4];
    expect_failure([&] { gen->get_random(4, out); }, ZYL_E_INITIALIZATION, r.message);
    EXPECT_EQ(gen->get_random(4, out), 0);  // the failed step is tried again
    gen->release();
  }
}

// The error state is process-wide and sticky: each case below runs in a
// process of its own.
class random_gen_death_test : public random_gen_test {
 protected:
  void SetUp() override {
    random_gen_test::SetUp();
    // This style runs the test binary again for the child, which builds its fixture afresh instead
    // of inheriting the parent's threads and state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// 0 when the request fails with 0xcc060006, the error state is entered
// with its cause recorded, and a later request refuses; otherwise the step
// that went wrong.
int error_state_after(ZYL_crypto_random_gen* gen, uint32_t length, uint8_t* out) {
  // Steps are told apart by return value because a failed expectation in the child would not reach
  // the parent; the exit code does.
  try {
    gen->get_random(length, out);
    return 1;
  } catch (const ZYL_crypto_random_gen_exception& e) {
    if (e.code() != ZYL_E_RANDOM_GEN || std::string(e.what()) != "[0xCC060006] Unable to generate random data")
      return 2;
  }
  if (!ZYL_in_error_state()) return 3;
  std::u16string cause;
  host_registry_key key;
  if (!key.open(host_hive::local_machine, ZYL_test_records_key_path(nullptr)) ||
      !key.query_string(u"FailureStateCause", cause) || cause != u"0xCC060006 : Unable to generate random data")
    return 4;
  try {
    // Four bytes is a valid length, so a refusal here comes from the state and not from the
    // request.
    gen->get_random(4, out);
    return 5;
  } catch (const ZYL_exception& e) {
    if (e.code() != ZYL_E_ERROR_STATE) return 6;
  }
  return 0;
}

TEST_F(random_gen_death_test, ten_failed_attempts_enter_the_error_state) {
  EXPECT_EXIT(
      {
        auto* gen = new ZYL_crypto_random_gen(&owner_);
        kit_test_fail("random_generate", 10);
        uint8_t out[32];
        const int result = error_state_after(gen, sizeof out, out);
        gen->release();
        std::exit(result);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(random_gen_death_test, zero_and_oversized_requests_count_as_failed_attempts) {
  // No fault is armed: the length alone makes the attempts fail. 65537 is 65536 + 1, and the extra
  // byte in the vector gives length 0 real storage to point to. Each length needs its own child,
  // as the first would leave the error state set for the second.
  for (uint32_t length : {0u, 65537u}) {
    EXPECT_EXIT(
        {
          auto* gen = new ZYL_crypto_random_gen(&owner_);
          std::vector<uint8_t> out(length + 1);
          const int result = error_state_after(gen, length, out.data());
          gen->release();
          std::exit(result);
        },
        ::testing::ExitedWithCode(0), "")
        << length;
  }
}

TEST_F(random_gen_death_test, error_state_refuses_construction) {
  // Sets the flag directly, without a failing request before it. Exit code 1 means the constructor
  // went through, 2 that it threw with another text.
  EXPECT_EXIT(
      {
        module_error_flag = 1;
        try {
          ZYL_crypto_random_gen gen(&owner_);
          std::exit(1);
        } catch (const ZYL_exception& e) {
          std::exit(std::string(e.what()) ==
                            "[0xCC000009] Cryptographic module is in an error state and cannot be accessed"
                        ? 0
                        : 2);
        }
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
