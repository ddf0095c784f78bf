#include "core/module/ZYL_module_entry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "ZYL_exception.h"
#include "ZYLi_crypto_disk_algs.h"
#include "ZYLi_crypto_self_tests.h"
#include "ZYLi_integrity.h"
#include "ZYLi_rand_source.h"
#include "core/module/ZYL_fips_state.h"
#include "core/module/ZYL_test_records.h"
#include "core/object/ZYL_factory.h"
#include "crypto/ZYL_crypto_self_tests.h"
#include "diskalgs/ZYL_aes256_core.h"
#include "diskalgs/ZYL_crypto_disk_algs.h"
#include "entropy/fake_clock.h"
#include "entropy/fake_processor.h"
#include "host/host_module_path.h"
#include "registry_fixture.h"
#include "support/without_packet_capture.h"
#include "toolkit/kit.h"

namespace {

// Scripted answers of the three power-up interfaces.
struct script {
  script() = default;
  script(int check, bool throws = false, bool tests_pass = true, int disk = 1, bool tests = true,
         bool disk_present = true)
      : check_result(check), check_throws(throws), self_tests_pass(tests_pass), disk_result(disk),
        have_self_tests(tests), have_disk(disk_present) {}
  int check_result = 1;
  bool check_throws = false;
  bool self_tests_pass = true;
  int disk_result = 1;
  bool have_self_tests = true;
  bool have_disk = true;
  bool real_self_tests = false;  // the module's own, not the scripted answer
  std::string checked_path;
  bool checked_wide = false;
  bool real_disk = false;  // the module's own disk algorithms object
  int self_tests_runs = 0;
  int disk_runs = 0;
  int live_objects = 0;
};

template <class I>
class scripted : public I {
 public:
  explicit scripted(script& s) : s_(s) { ++s_.live_objects; }
  virtual ~scripted() { --s_.live_objects; }
  ZYL_INSTANCE_FORWARDERS
 protected:
  script& s_;
  ZYL_instance_impl counter_;
};

class fake_check : public scripted<ZYLi_integrity_check> {
 public:
  using scripted::scripted;
  int self_test() override { return 1; }
  int check_source(integrity_data_source*) override { return 0; }
  int check_file(const char* path) override {
    s_.checked_path = path;
    s_.checked_wide = false;
    return answer();
  }
  int check_file_wide(const char16_t* path) override {
    s_.checked_path = host_utf16_to_utf8(path);
    s_.checked_wide = true;
    return answer();
  }

 private:
  int answer() {
    if (s_.check_throws) throw std::runtime_error("unreadable");
    return s_.check_result;
  }
};

class fake_self_tests : public scripted<ZYLi_crypto_self_tests> {
 public:
  using scripted::scripted;
  bool run() override {
    ++s_.self_tests_runs;
    return s_.self_tests_pass;
  }
};

class fake_disk : public scripted<ZYLi_crypto_disk_algs> {
 public:
  using scripted::scripted;
  int initialize() override {
    ++s_.disk_runs;
    return s_.disk_result;
  }
  int get_method_table(uint32_t, disk_alg_method_table*, uint32_t) override { return 0; }
  uint32_t get_preboot_image(uint32_t, uint8_t*, uint32_t) override { return 0; }
};

class power_up_factory : public ZYL_factory {
 public:
  explicit power_up_factory(script& s) : s_(s) {}
  ZYLi_instance* get_interface(const char* name, ZYLi_factory*) override {
    const std::string n = name;
    if (n == ZYLi_integrity_check::interface_name) return new fake_check(s_);
    if (n == ZYLi_crypto_self_tests::interface_name && s_.real_self_tests) return new ZYL_crypto_self_tests();
    if (n == ZYLi_crypto_self_tests::interface_name && s_.have_self_tests) return new fake_self_tests(s_);
    if (n == ZYLi_crypto_disk_algs::interface_name && s_.real_disk) return new ZYL_crypto_disk_algs(1);
    if (n == ZYLi_crypto_disk_algs::interface_name && s_.have_disk) return new fake_disk(s_);
    return nullptr;
  }

 private:
  script& s_;
};

class power_up_test : public registry_fixture {
 protected:
  void TearDown() override {
    host_module_path_clear_overrides();
    registry_fixture::TearDown();
  }
  int run(script& s) {
    power_up_factory f(s);
    const int result = ZYL_run_power_up_tests(&f);
    EXPECT_EQ(s.live_objects, 0) << "an interface was not released";
    return result;
  }
  std::string status() { return test_record(u"IntegrityStatus"); }
};

TEST_F(power_up_test, outcomes_and_records) {
  struct row {
    const char* what;
    script s;
    int result;
    const char* status;
    int self_tests_runs;
    int disk_runs;
  } rows[] = {
      {"all pass", script(), 1, "Passed", 1, 1},
      {"check fails", script(0), 0, "Failed", 0, 0},
      {"check throws", script(1, true), 0, "Failed", 0, 0},
      {"self tests fail", script(1, false, false), 0, "Failed", 1, 0},
      {"disk fails", script(1, false, true, 0), 0, "Failed", 1, 1},
      {"no self tests", script(1, false, true, 1, false), 1, "Passed", 0, 1},
      {"no disk algorithms", script(1, false, true, 1, true, false), 1, "Passed", 1, 0},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(run(r.s), r.result);
    EXPECT_EQ(status(), r.status);
    EXPECT_EQ(r.s.self_tests_runs, r.self_tests_runs);
    EXPECT_EQ(r.s.disk_runs, r.disk_runs);
    EXPECT_TRUE(r.s.checked_wide);
  }
}

// The disk step with the module's own object: its known-answer test decides
// the power-up, and a failure leaves the module out of the error state.
TEST_F(power_up_test, disk_known_answer_test_decides_the_power_up) {
  for (auto fault : {ZYL_aes256_fault::none, ZYL_aes256_fault::encrypt_block,
                     ZYL_aes256_fault::decrypt_block, ZYL_aes256_fault::expand_key}) {
    SCOPED_TRACE(static_cast<int>(fault));
    ZYL_aes256_set_fault(fault);
    script s;
    s.real_disk = true;
    const int result = run(s);
    ZYL_aes256_set_fault(ZYL_aes256_fault::none);
    const bool pass = fault == ZYL_aes256_fault::none;
    EXPECT_EQ(result, pass ? 1 : 0);
    EXPECT_EQ(status(), pass ? "Passed" : "Failed");
    EXPECT_FALSE(ZYL_in_error_state());
  }
}

// The power-up with the module's own self tests after a passing check.
TEST_F(power_up_test, runs_the_known_answer_tests) {
  script s;
  s.real_self_tests = true;
  kit_test_clear();
  EXPECT_EQ(run(s), 1);
  EXPECT_EQ(status(), "Passed");
  EXPECT_EQ(kit_test_calls("keygen_generate"), 1u);
  EXPECT_EQ(s.disk_runs, 1);
  EXPECT_FALSE(ZYL_in_error_state());
}

// A broken known-answer test fails the power-up, records "Failed", skips
// the disk algorithms and leaves the error state with its cause. Each case
// in a process of its own: the state never clears.
TEST_F(power_up_test, broken_known_answer_test_fails_it) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* kind;
    const char* operation;
    uint32_t skip;
  } faults[] = {
      {"corrupt", "cipher_encrypt_update", 5},  // CBC's second block, after ECB's four
      {"fail", "drbg_self_test", 0},
      {"corrupt", "digest_final", 0},  // SHA-1
  };
  for (const auto& f : faults) {
    EXPECT_EXIT(
        {
          kit_test_clear();
          if (std::string(f.kind) == "fail")
            kit_test_fail(f.operation, 1, f.skip);
          else
            kit_test_corrupt(f.operation, 1, f.skip);
          script s;
          s.real_self_tests = true;
          const int result = run(s);
          const bool ok = result == 0 && status() == "Failed" && s.disk_runs == 0 && ZYL_in_error_state() &&
                          test_record(u"FailureStateCause") == "0xCC000009 : Kat self tests failed";
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << f.operation;
  }
}

TEST_F(power_up_test, record_that_cannot_be_written_fails_the_power_up) {
  host_registry_refuse_hive(host_hive::local_machine, true);
  host_registry_refuse_hive(host_hive::current_user, true);
  script s;
  EXPECT_EQ(run(s), 0);
  EXPECT_EQ(s.disk_runs, 1);  // every test passed
}

TEST_F(power_up_test, narrow_drive_root_checks_the_fallback_file) {
  for (const char* root : {"C:\\", "c:\\"}) {
    host_module_path_override o;
    o.wide_fails = true;
    o.narrow_text = root;
    host_module_path_set_override(module_handle, o);
    script s;
    // The record needs the wide module path too, so the power-up fails.
    EXPECT_EQ(run(s), 0);
    EXPECT_FALSE(s.checked_wide);
    EXPECT_EQ(s.checked_path, "C:\\KovExtensions\\tlxqvf32de.dlm");
  }
}

TEST_F(power_up_test, no_module_path_at_all_fails_unrecorded) {
  host_module_path_override o;
  o.wide_fails = true;
  o.narrow_fails = true;
  host_module_path_set_override(module_handle, o);
  script s;
  EXPECT_EQ(run(s), 0);
  EXPECT_EQ(s.checked_path, "");
  host_module_path_clear_overrides();
  EXPECT_EQ(status(), "(missing)");
}

TEST_F(power_up_test, tree_without_integrity_check_passes_unrecorded) {
  ZYL_factory empty;
  EXPECT_EQ(ZYL_run_power_up_tests(&empty), 1);
  EXPECT_EQ(status(), "(missing)");
}

TEST_F(power_up_test, export_returns_the_top_factory) {
  ZYLi_factory* top = ZYL_create_interface_factory();
  ASSERT_NE(top, nullptr);
  auto* base = dynamic_cast<ZYL_factory*>(top);
  ASSERT_NE(base, nullptr);
  // The caller's reference and one per child that holds its parent: the
  // platform and the integrity library factories.
  EXPECT_EQ(base->ref_count(), 3);
  // This program carries the module code and is sealed like the module:
  // its own file passed the check.
  EXPECT_EQ(status(), "Passed");
  // Platform names from the top's first child, the integrity names from its
  // second, the entropy source from the dynamic factory, services from the
  // dynamic factory's crypto factory.
  for (const char* name : {"class ZYLi_mutex", "class ZYLi_integrity_check", "class ZYLi_fips_mode",
                           "class ZYLi_rand_entropy", "class ZYLi_crypto_sym_encryptor"}) {
    ZYLi_instance* p = top->get_interface(name, nullptr);
    EXPECT_NE(p, nullptr) << name;
    if (p) p->release();
  }
  top->release_all();
  EXPECT_EQ(base->ref_count(), 1);
  top->release();
}

}  // namespace

namespace {

// A process that may not open packet sockets still gets its tree; its
// random requests fail with too little entropy after the source's wait,
// and the module stays operational.
TEST(module_entry_test, tree_without_packet_capture_reports_short_entropy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char tmpl[] = "/tmp/zyl-no-raw-XXXXXX";
        if (!mkdtemp(tmpl)) std::exit(10);
        setenv("ZYL_REGISTRY_ROOT", tmpl, 1);
        if (!drop_packet_capture()) std::exit(11);
        fake_processor::present(fake_processor::amd_with_rdrand, nullptr);
        fake_clock::install();  // the minute of waiting passes at once
        ZYLi_factory* top = ZYL_create_interface_factory();
        if (!top) std::exit(12);
        ZYLi_instance* p = top->get_interface(ZYLi_rand_source::interface_name, nullptr);
        auto* random = dynamic_cast<ZYLi_rand_source*>(p);
        if (!random) std::exit(13);
        int result = 14;
        try {
          uint8_t out[32];
          random->get_random(sizeof out, out);
        } catch (const ZYL_crypto_random_gen_exception& e) {
          if (e.code() == ZYL_E_ENTROPY && !ZYL_in_error_state()) result = 0;
        }
        random->release();
        top->release_all();
        top->release();
        std::filesystem::remove_all(tmpl);
        std::exit(result);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
