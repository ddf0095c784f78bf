#include "core/object/ZYL_string_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <locale>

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
    // Edits the row's copy in place. Text just inserted is not searched again, or "-" to "--"
    // would never end.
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
  // '_' is 0x5F and '-' is 0x2D, so they differ until a locale maps one to the other.
  EXPECT_EQ(ZYL_compare_nocase("a_b", "a-b"), 1);
}

// A case mapping of the global locale's own, here one that takes '_' for '-'.
class dash_upper : public std::ctype<char> {
 protected:
  char do_toupper(char c) const override { return c == '_' ? '-' : std::ctype<char>::do_toupper(c); }
  // Goes through the single-character form, so both give the same mapping.
  const char* do_toupper(char* lo, const char* hi) const override {
    for (; lo < hi; ++lo) *lo = do_toupper(*lo);
    return hi;
  }
};

// The equality test gives what the comparison gives, whatever the locale.
void expect_equality_matches_comparison() {
  // Near misses: other case, one character short, a trailing space, and a '-' that matches '_'
  // only under dash_upper.
  const char* names[] = {"class ZYLi_buffer", "CLASS ZYLI_BUFFER", "class ZYLi_event", "class zyli-buffer",
                         "class ZYLi_buffe",  "",                  "\x80",             "class ZYLi_buffer "};
  for (const char* a : names)
    for (const char* b : names)
      EXPECT_EQ(ZYL_equal_nocase(a, b), ZYL_compare_nocase(a, b) == 0) << '"' << a << "\" \"" << b << '"';
  // The same through a measured name, as the factories look names up.
  for (const char* a : names)
    for (const char* b : names)
      EXPECT_EQ(ZYL_equal_nocase(ZYL_lookup_name(a), b, std::strlen(b)), ZYL_compare_nocase(a, b) == 0)
          << '"' << a << "\" \"" << b << '"';
}

TEST(string_utils_test, compare_nocase_follows_the_global_locale) {
  expect_equality_matches_comparison();
  // The new locale owns the facet and deletes it.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new dash_upper));
  EXPECT_EQ(ZYL_compare_nocase("class zyli_a_b", "CLASS ZYLI-A-B"), 0);
  EXPECT_TRUE(ZYL_equal_nocase("class zyli_a_b", "CLASS ZYLI-A-B"));
  // With '_' taken for '-', the third character decides: 'c' is above 'b'.
  EXPECT_EQ(ZYL_compare_nocase("a_c", "a-b"), 1);
  expect_equality_matches_comparison();
  std::locale::global(before);
  EXPECT_EQ(ZYL_compare_nocase("a_b", "A-B"), 1);
  EXPECT_FALSE(ZYL_equal_nocase("a_b", "A-B"));
}

// Only the 26 ASCII letters fold, whatever the global locale: bytes that
// differ by the same bit but are no letters stay apart.
TEST(string_utils_test, equal_ascii_nocase_ignores_the_locale) {
  struct row {
    const char *a, *b;
    bool equal;
  } rows[] = {
      {"class ZYLi_integrity_check", "CLASS ZYLI_INTEGRITY_CHECK", true},
      {"class zyli_fips_mode", "class ZYLi_fips_mode", true},
      {"AZaz", "azAZ", true},
      {"", "", true},
      {"a_b", "A-B", false},
      {"@[\\]^_", "`{|}~\x7f", false},
      {"\xdd", "\xfd", false},  // Turkish dotted capital I and dotless i in ISO-8859-9
      {"i", "\xdd", false},
      {"class ZYLi_fips_mode", "class ZYLi_fips_mod", false},
      {"class ZYLi_fips_mode", "class ZYLi_fips_mode ", false},
  };
  auto check_rows = [&] {
    for (const row& r : rows) {
      EXPECT_EQ(ZYL_equal_ascii_nocase(r.a, r.b), r.equal) << '"' << r.a << "\" \"" << r.b << '"';
      EXPECT_EQ(ZYL_equal_ascii_nocase(r.b, r.a), r.equal) << '"' << r.b << "\" \"" << r.a << '"';
      EXPECT_EQ(ZYL_equal_ascii_nocase(ZYL_lookup_name(r.a), r.b, std::strlen(r.b)), r.equal) << '"' << r.a << '"';
    }
  };
  check_rows();
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new dash_upper));
  check_rows();
  std::locale::global(before);
}

TEST(string_utils_test, narrow_keeps_the_length) {
  EXPECT_EQ(ZYL_narrow_string(u"AES_256_CBC"), "AES_256_CBC");
  // U+20AC does not fit in a byte and becomes one space, so three units still give three
  // characters.
  EXPECT_EQ(ZYL_narrow_string(u"a\u20acb"), "a b");
  EXPECT_EQ(ZYL_narrow_string(u"\u00e9"), "\xe9");
}
