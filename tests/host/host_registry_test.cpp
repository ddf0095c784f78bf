#include "host/host_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class host_registry_test : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zyl-host-registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("ZYL_REGISTRY_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(host_registry_test, values_keep_their_type) {
  host_registry_key key;
  ASSERT_TRUE(key.create(host_hive::local_machine, u"SOFTWARE\\Test\\Key", true));
  ASSERT_TRUE(key.set_string(u"Wide", u"Passed"));
  ASSERT_TRUE(key.set_string_narrow(u"Narrow", "0xCC000009 : x"));
  ASSERT_TRUE(key.set_dword(u"Count", 16));

  host_registry_key reader;
  ASSERT_TRUE(reader.open(host_hive::local_machine, u"SOFTWARE\\Test\\Key"));
  std::u16string text;
  ASSERT_TRUE(reader.query_string(u"Wide", text));
  EXPECT_EQ(text, u"Passed");
  ASSERT_TRUE(reader.query_string(u"Narrow", text));
  EXPECT_EQ(text, u"0xCC000009 : x");
  uint32_t value = 0;
  ASSERT_TRUE(reader.query_dword(u"Count", value));
  EXPECT_EQ(value, 16u);
  EXPECT_FALSE(reader.query_dword(u"Wide", value));  // wrong type
  EXPECT_FALSE(reader.query_string(u"Count", text));
  EXPECT_FALSE(reader.query_dword(u"Missing", value));

  // The documented on-disk form: type, then UTF-16LE with its NUL.
  std::ifstream in(root_ / "volatile/HKEY_LOCAL_MACHINE/SOFTWARE/Test/Key/Wide", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, std::string("\x01\0\0\0P\0a\0s\0s\0e\0d\0\0\0", 18));
}

TEST_F(host_registry_test, volatile_and_persistent_keys_live_apart) {
  host_registry_key persistent;
  ASSERT_TRUE(persistent.create(host_hive::local_machine, u"SOFTWARE\\P", false));
  ASSERT_TRUE(persistent.set_dword(u"v", 1));
  EXPECT_TRUE(fs::exists(root_ / "persistent/HKEY_LOCAL_MACHINE/SOFTWARE/P/v"));
  // Asking for a volatile key that exists as a persistent one opens it.
  host_registry_key again;
  ASSERT_TRUE(again.create(host_hive::local_machine, u"SOFTWARE\\P", true));
  uint32_t value = 0;
  EXPECT_TRUE(again.query_dword(u"v", value));
  EXPECT_FALSE(fs::exists(root_ / "volatile/HKEY_LOCAL_MACHINE/SOFTWARE/P"));
}

TEST_F(host_registry_test, paths_cannot_leave_the_root) {
  fs::create_directories(root_ / "outside");
  fs::create_directories(root_ / "volatile/HKEY_CURRENT_USER");
  fs::create_directory_symlink(root_ / "outside", root_ / "volatile/HKEY_CURRENT_USER/link");
  const std::u16string bad[] = {
      u"..\\..\\outside", u"SOFTWARE\\..\\x", u"a/b", u"SOFTWARE\\.\\x", u"", u"a\\\\b",
      std::u16string(u"a\0b", 3), u"link\\x",
  };
  for (const auto& path : bad) {
    host_registry_key key;
    EXPECT_FALSE(key.create(host_hive::current_user, path, true)) << std::string(path.begin(), path.end());
  }
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  host_registry_key key;
  ASSERT_TRUE(key.create(host_hive::current_user, u"SOFTWARE\\ok\\", true));  // trailing separator
  EXPECT_FALSE(key.set_dword(u"..", 1));
  EXPECT_FALSE(key.set_dword(u"a/b", 1));
  EXPECT_TRUE(key.set_dword(u"a\\b", 1));
}

TEST_F(host_registry_test, refused_hive_and_missing_keys) {
  host_registry_key key;
  EXPECT_FALSE(key.open(host_hive::local_machine, u"SOFTWARE\\Nothing"));
  host_registry_refuse_hive(host_hive::local_machine, true);
  EXPECT_FALSE(key.create(host_hive::local_machine, u"SOFTWARE\\X", true));
  host_registry_refuse_hive(host_hive::local_machine, false);
  EXPECT_TRUE(key.create(host_hive::local_machine, u"SOFTWARE\\X", true));
}

TEST_F(host_registry_test, key_without_write_access_is_refused) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  host_registry_key key;
  ASSERT_TRUE(key.create(host_hive::local_machine, u"SOFTWARE\\ReadOnly", true));
  key.close();
  chmod((root_ / "volatile/HKEY_LOCAL_MACHINE/SOFTWARE/ReadOnly").c_str(), 0555);
  EXPECT_FALSE(key.create(host_hive::local_machine, u"SOFTWARE\\ReadOnly", true));
}

}  // namespace
