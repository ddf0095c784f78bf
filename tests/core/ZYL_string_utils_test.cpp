#include "core/object/ZYL_string_utils.h"

#include <gtest/gtest.h>

TEST(string_utils_test, replace_all) {
  struct row {
    std::u16string s, from, to, want;
  } rows[] = {
      {u"AES-256-CBC", u"-", u"_", u"AES_256_CBC"},
      {u"SHA256", u"-", u"_", u"SHA256"},
      {u"a-b", u"-", u"-", u"a-b"},
      {u"a-b", u"", u"_", u"a-b"},        // an empty search string changes nothing
      {u"a-b-c", u"-", u"--", u"a--b--c"},  // the replacement holds the search string
      {u"", u"-", u"_", u""},
  };
  for (auto r : rows) {
    ZYL_replace_all(r.s, r.from, r.to);
    EXPECT_EQ(r.s, r.want);
  }
}

TEST(string_utils_test, compare_nocase) {
  EXPECT_EQ(ZYL_compare_nocase("class ZYLi_buffer", "CLASS ZYLI_BUFFER"), 0);
  EXPECT_EQ(ZYL_compare_nocase("abc", "abd"), -1);
  EXPECT_EQ(ZYL_compare_nocase("abd", "abc"), 1);
  EXPECT_EQ(ZYL_compare_nocase("abc", "ab"), 1);
  EXPECT_EQ(ZYL_compare_nocase("ab", "abc"), -1);
  EXPECT_EQ(ZYL_compare_nocase("", ""), 0);
  EXPECT_EQ(ZYL_compare_nocase("\x80", "a"), -1);  // signed bytes order first
}

TEST(string_utils_test, narrow_keeps_the_length) {
  EXPECT_EQ(ZYL_narrow_string(u"AES_256_CBC"), "AES_256_CBC");
  EXPECT_EQ(ZYL_narrow_string(u"a\u20acb"), "a b");
  EXPECT_EQ(ZYL_narrow_string(u"\u00e9"), "\xe9");
}
