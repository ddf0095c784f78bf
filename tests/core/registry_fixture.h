// Gives each test a registry of its own under a fresh temporary root.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/module/ZYL_test_records.h"
#include "host/host_registry.h"

class registry_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zyl-registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("ZYL_REGISTRY_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    host_registry_refuse_hive(host_hive::local_machine, false);
    host_registry_refuse_hive(host_hive::current_user, false);
    std::filesystem::remove_all(root_);
  }

  // The text of a REG_SZ value, or "(missing)".
  static std::string read_string(host_hive hive, const std::u16string& key_path, const std::u16string& name) {
    host_registry_key key;
    std::u16string text;
    if (!key.open(hive, key_path) || !key.query_string(name, text)) return "(missing)";
    return std::string(text.begin(), text.end());
  }

 public:
  // A value of this program's test-records key ("IntegrityStatus",
  // "FailureStateCause"), or "(missing)".
  static std::string test_record(const std::u16string& name) {
    return read_string(host_hive::local_machine, ZYL_test_records_key_path(nullptr), name);
  }

 protected:
  std::string root_;
};
