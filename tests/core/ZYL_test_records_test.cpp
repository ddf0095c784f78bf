/*
 * Checks how test outcomes end up as registry text: the key's path, the wording of a failure
 * cause, the fallback from the machine hive to the user hive, and what happens when nothing can be
 * stored. Tests write through the record functions and read back with the fixture's read_string
 * under the same key path. Refused hives and path overrides stay in force until they are undone,
 * so tests and teardown must reset them.
 */
#include "core/module/ZYL_test_records.h"

#include <gtest/gtest.h>

#include <string>

#include "ZYL_exception.h"
#include "core/module/ZYL_module_entry.h"
#include "host/host_module_path.h"
#include "registry_fixture.h"

namespace {

class test_records_test : public registry_fixture {
 protected:
  void TearDown() override {
    // Overrides are dropped first, then the base class lifts the hive refusals and deletes the
    // registry root.
    host_module_path_clear_overrides();
    registry_fixture::TearDown();
  }
  static std::u16string key_path() { return ZYL_test_records_key_path(nullptr); }
};

TEST_F(test_records_test, key_names_module_and_process_base_names) {
  ASSERT_NE(module_handle, nullptr);
  // In this binary the module code is linked into the program itself.
  EXPECT_EQ(key_path(), u"SOFTWARE\\Tolvex\\Quillon\\V1\\FIPSTestRecords\\core_module_test_core_module_test");
}

TEST_F(test_records_test, failure_cause_formats_and_truncates) {
  struct row {
    const char* message;
    uint32_t code;
    std::string want;
  } rows[] = {
      {"Kat self tests failed", 0xcc000009, "0xCC000009 : Kat self tests failed"},
      {nullptr, 0xcc000009, "0xCC000009 : <empty>"},
  };
  for (const auto& r : rows) {
    ZYL_record_failure_cause(r.message, r.code);
    EXPECT_EQ(read_string(host_hive::local_machine, key_path(), u"FailureStateCause"), r.want);
  }
  const std::string long_message(300, 'x');
  ZYL_record_failure_cause(long_message.c_str(), 0xcc060006);
  const std::string stored = read_string(host_hive::local_machine, key_path(), u"FailureStateCause");
  EXPECT_EQ(stored.size(), 254u);
  // The prefix "0xCC060006 : " is 13 characters, so 241 of the 300 x's fit in 254.
  EXPECT_EQ(stored, "0xCC060006 : " + long_message.substr(0, 254 - 13));
}

TEST_F(test_records_test, machine_hive_refused_falls_back_to_user_hive) {
  host_registry_refuse_hive(host_hive::local_machine, true);
  ZYL_record_integrity_status(1, 1);
  ZYL_record_failure_cause("cause", 1);
  // Lifted before reading: read_string also says "(missing)" for a key it cannot open, which would
  // hide a value that had been written.
  host_registry_refuse_hive(host_hive::local_machine, false);
  EXPECT_EQ(read_string(host_hive::local_machine, key_path(), u"IntegrityStatus"), "(missing)");
  EXPECT_EQ(read_string(host_hive::current_user, key_path(), u"IntegrityStatus"), "Passed");
  // The code is padded to eight hex digits.
  EXPECT_EQ(read_string(host_hive::current_user, key_path(), u"FailureStateCause"), "0x00000001 : cause");
}

TEST_F(test_records_test, status_values_and_other_kinds) {
  ZYL_record_integrity_status(1, 0);
  EXPECT_EQ(read_string(host_hive::local_machine, key_path(), u"IntegrityStatus"), "Failed");
  // A result of 7 counts as passed, and replaces the "Failed" stored just before.
  ZYL_record_integrity_status(1, 7);
  EXPECT_EQ(read_string(host_hive::local_machine, key_path(), u"IntegrityStatus"), "Passed");
  // Had this kind been written, the result 0 would have turned the value into "Failed".
  ZYL_record_integrity_status(2, 0);  // writes nothing
  EXPECT_EQ(read_string(host_hive::local_machine, key_path(), u"IntegrityStatus"), "Passed");
}

TEST_F(test_records_test, status_that_cannot_be_written_throws) {
  struct row {
    bool refuse_both;
    bool no_module_path;
    bool no_exe_path;
    const char* text;
  } rows[] = {
      {true, false, false, "[0xCC000008] Crypto module failed to record integrity test results"},
      {false, true, false, "[0xCC000008] Crypto module failed to record integrity test results: no module path"},
      {false, false, true, "[0xCC000008] Crypto module failed to record integrity test results: no exe path"},
  };
  for (const auto& r : rows) {
    // Both refusals and the overrides are set afresh, so one row's fault does not reach the next.
    host_registry_refuse_hive(host_hive::local_machine, r.refuse_both);
    host_registry_refuse_hive(host_hive::current_user, r.refuse_both);
    host_module_path_clear_overrides();
    host_module_path_override fail;
    fail.wide_fails = true;
    // module_handle selects the module's own path, null the program's.
    if (r.no_module_path) host_module_path_set_override(module_handle, fail);
    if (r.no_exe_path) host_module_path_set_override(nullptr, fail);
    try {
      ZYL_record_integrity_status(1, 1);
      ADD_FAILURE() << r.text;
    } catch (const ZYL_exception& e) {
      EXPECT_STREQ(e.what(), r.text);
    }
    // The cause writer swallows the same failures.
    EXPECT_NO_THROW(ZYL_record_failure_cause("x", 1));
  }
}

}  // namespace
