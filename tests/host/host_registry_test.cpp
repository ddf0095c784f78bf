#include "host/host_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class host_registry_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zyl-host-registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The last argument overwrites an existing value. That matters because TearDown removes the
    // directory but leaves the variable set, so the next test would otherwise keep a root that is
    // gone.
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

  // A second object opens the same path, so the results do not rest on anything the writing object
  // holds.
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
  // 18 bytes: 4 for the type (1, low byte first), 6 letters of 2 bytes and a 2-byte NUL. The
  // length is passed explicitly because the literal would otherwise end at its first zero byte.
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
  // The volatile request must not leave a second, empty copy of the key that could hide the
  // persistent one.
  EXPECT_FALSE(fs::exists(root_ / "volatile/HKEY_LOCAL_MACHINE/SOFTWARE/P"));
}

TEST_F(host_registry_test, paths_cannot_leave_the_root) {
  fs::create_directories(root_ / "outside");
  fs::create_directories(root_ / "volatile/HKEY_CURRENT_USER");
  fs::create_directory_symlink(root_ / "outside", root_ / "volatile/HKEY_CURRENT_USER/link");
  // These cover parent and current directory steps, a slash inside a component, an empty path, an
  // empty component, an embedded NUL and a component that is a symbolic link. The NUL case needs
  // its length of 3, or the string would stop after "a".
  const std::u16string bad[] = {
      u"..\\..\\outside", u"SOFTWARE\\..\\x", u"a/b", u"SOFTWARE\\.\\x", u"", u"a\\\\b",
      std::u16string(u"a\0b", 3), u"link\\x",
  };
  for (const auto& path : bad) {
    host_registry_key key;
    EXPECT_FALSE(key.create(host_hive::current_user, path, true)) << std::string(path.begin(), path.end());
  }
  // Following the link would have created "x" in here, so an empty directory shows that the
  // refusal came before anything was made.
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  host_registry_key key;
  ASSERT_TRUE(key.create(host_hive::current_user, u"SOFTWARE\\ok\\", true));  // trailing separator
  EXPECT_FALSE(key.set_dword(u"..", 1));
  EXPECT_FALSE(key.set_dword(u"a/b", 1));
  // A backslash separates keys only. In a value name it is an ordinary character, and on disk it
  // is one too, so unlike the slash it cannot lead into another directory.
  EXPECT_TRUE(key.set_dword(u"a\\b", 1));
}

TEST_F(host_registry_test, links_above_the_keys_are_not_followed) {
  // The registry's own directories between the root and the keys.
  const struct {
    const char* link;
    bool is_volatile;
  } rows[] = {{"volatile", true},
              {"persistent", false},
              {"volatile/HKEY_CURRENT_USER", true},
              {"persistent/HKEY_CURRENT_USER", false}};
  for (const auto& r : rows) {
    // Starts over for each row, so that exactly one link stands in the way. Removing the tree
    // deletes a link itself, not what it points to.
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
    // Makes the part above the link real. For "volatile/HKEY_CURRENT_USER" that is "volatile"; for
    // "volatile" it is the root, which has just been removed.
    fs::create_directories((root_ / r.link).parent_path());
    fs::create_directory_symlink(root_ / "outside", root_ / r.link);
    host_registry_key key;
    EXPECT_FALSE(key.create(host_hive::current_user, u"SOFTWARE\\X", r.is_volatile)) << r.link;
    EXPECT_FALSE(key.open(host_hive::current_user, u"SOFTWARE")) << r.link;
    EXPECT_TRUE(fs::is_empty(root_ / "outside")) << r.link;
  }
}

TEST_F(host_registry_test, names_with_a_lone_surrogate_are_refused) {
  host_registry_key key;
  ASSERT_TRUE(key.create(host_hive::local_machine, u"SOFTWARE\\S", true));
  // A high half alone, a low half after a letter, a high half followed by a letter, and a pair in
  // the wrong order.
  const std::u16string lone[] = {u"\xD800", u"a\xDC00", std::u16string(u"\xDBFFx"), u"\xDC00\xD800"};
  uint32_t value = 0;
  for (const std::u16string& name : lone) {
    // Refusing matters because replacing the bad half with U+FFFD would let different names land
    // on the same file.
    EXPECT_FALSE(key.set_dword(name, 1));
    EXPECT_FALSE(key.query_dword(name, value));
    host_registry_key sub;
    EXPECT_FALSE(sub.create(host_hive::local_machine, u"SOFTWARE\\" + name, true));
  }
  // A whole pair and the replacement character itself are names of their own.
  ASSERT_TRUE(key.set_dword(u"\xD83D\xDE00", 1));
  ASSERT_TRUE(key.set_dword(u"\xFFFD", 2));
  // Reads the first value after the second was written: still 1, so the two names did not collide.
  ASSERT_TRUE(key.query_dword(u"\xD83D\xDE00", value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "volatile/HKEY_LOCAL_MACHINE/SOFTWARE/S"),
                          fs::directory_iterator()),
            2);
}

TEST_F(host_registry_test, writing_a_value_removes_what_dead_writers_left) {
  host_registry_key key;
  ASSERT_TRUE(key.create(host_hive::local_machine, u"SOFTWARE\\T", true));
  const fs::path dir = root_ / "volatile/HKEY_LOCAL_MACHINE/SOFTWARE/T";
  // Plants a file and sets its times back by the given age. The temporary stream is closed at the
  // end of its statement, before the times are set, since a later write would make the file look
  // new again.
  auto leave = [&](const char* name, long age_seconds) {
    std::ofstream(dir / name) << "half";
    const timespec times[2] = {{time(nullptr) - age_seconds, 0}, {time(nullptr) - age_seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
  };
  leave(".~4242-17", host_registry_stale_seconds + 60);  // a writer killed mid-write
  leave(".~4243-18", 0);                                  // one that may still be writing
  leave(".~old", host_registry_stale_seconds + 60);      // not a temporary file's name
  // Has the shape of a temporary file's name but is a directory, and must survive the cleaning.
  fs::create_directory(dir / ".~4244-19");
  // The write itself triggers the cleaning of its key's directory. Of the four entries only the
  // file that has both the right name and an age past the limit goes.
  ASSERT_TRUE(key.set_dword(u"v", 1));
  EXPECT_FALSE(fs::exists(dir / ".~4242-17"));
  EXPECT_TRUE(fs::exists(dir / ".~4243-18"));
  EXPECT_TRUE(fs::exists(dir / ".~old"));
  EXPECT_TRUE(fs::exists(dir / ".~4244-19"));
}

TEST_F(host_registry_test, only_a_regular_file_is_read_as_a_value) {
  host_registry_key key;
  ASSERT_TRUE(key.create(host_hive::local_machine, u"SOFTWARE\\N", true));
  ASSERT_TRUE(key.set_dword(u"regular", 8));
  const fs::path dir = root_ / "volatile/HKEY_LOCAL_MACHINE/SOFTWARE/N";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "directory");
  const bool have_device = mknod((dir / "device").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;  // zeros
  // A reader that blocked on the FIFO would never come back.
  alarm(60);
  uint32_t value = 0;
  EXPECT_TRUE(key.query_dword(u"regular", value));
  EXPECT_FALSE(key.query_dword(u"fifo", value));
  EXPECT_FALSE(key.query_dword(u"directory", value));
  if (have_device) {
    EXPECT_FALSE(key.query_dword(u"device", value));
  }
  alarm(0);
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
  // Permission bits do not hold root back, so the refusal could not be seen.
  if (geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  host_registry_key key;
  ASSERT_TRUE(key.create(host_hive::local_machine, u"SOFTWARE\\ReadOnly", true));
  key.close();
  // 0555 leaves reading and searching but no writing, so creating over the existing key must fail
  // instead of handing out a key that cannot be written. The directory is empty and its parent
  // stays writable, so TearDown can still remove it.
  chmod((root_ / "volatile/HKEY_LOCAL_MACHINE/SOFTWARE/ReadOnly").c_str(), 0555);
  EXPECT_FALSE(key.create(host_hive::local_machine, u"SOFTWARE\\ReadOnly", true));
}

}  // namespace
