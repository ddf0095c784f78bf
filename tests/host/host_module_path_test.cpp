/*
 * Checks how a path is cut down to a base name, how the running program and a loaded module report
 * their own paths, and how UTF-8 and UTF-16 convert into each other.
 */
#include "host/host_module_path.h"

#include <gtest/gtest.h>

// Only the last extension goes, a dot in a directory name does not count, and the result stops at
// 63 units.
TEST(host_module_path_test, base_names) {
  struct row {
    std::u16string path, want;
  } rows[] = {
      {u"/usr/lib/tlxqvf64.so", u"tlxqvf64"},
      {u"C:\\Program Files\\client.exe", u"client"},
      {u"/bin/a.b.c", u"a.b"},
      {u"noext", u"noext"},
      {u"/dir.d/noext", u"noext"},
      {u"/x/" + std::u16string(80, u'n') + u".so", std::u16string(63, u'n')},
  };
  for (const auto& r : rows) EXPECT_EQ(host_path_base_name(r.path), r.want);
}

TEST(host_module_path_test, process_and_module_names) {
  char16_t wide[260];
  char narrow[260];
  ASSERT_GT(host_module_file_name_w(nullptr, wide, 260), 0u);
  ASSERT_GT(host_module_file_name_a(nullptr, narrow, 260), 0u);
  EXPECT_EQ(host_utf16_to_utf8(wide), narrow);
  EXPECT_EQ(narrow[0], '/');
  // A name that does not fit is refused, not cut.
  EXPECT_EQ(host_module_file_name_a(nullptr, narrow, 3), 0u);
  host_module_handle self = host_module_from_address(reinterpret_cast<const void*>(&host_path_base_name));
  ASSERT_NE(self, nullptr);
  EXPECT_GT(host_module_file_name_w(self, wide, 260), 0u);
}

TEST(host_module_path_test, utf8_round_trip) {
  const std::string s = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91";
  EXPECT_EQ(host_utf16_to_utf8(host_utf8_to_utf16(s)), s);
  // The key sign needs a surrogate pair: 4 + 1 + 1 + 1 + 2 = 9 units.
  EXPECT_EQ(host_utf8_to_utf16(s).size(), 9u);
}
