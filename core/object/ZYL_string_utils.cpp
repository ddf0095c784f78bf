#include "core/object/ZYL_string_utils.h"

#include <locale>

void ZYL_replace_all(std::u16string& s, const std::u16string& from, const std::u16string& to) {
  if (from == to || from.empty()) return;
  std::u16string::size_type pos = 0;
  while ((pos = s.find(from, pos)) != std::u16string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

namespace {

// Compared as signed bytes, as the callers have always seen them.
int order(char a, char b) {
  return static_cast<signed char>(a) > static_cast<signed char>(b) ? 1 : -1;
}

template <class Upper>
int compare_from(const char* a, const char* b, Upper upper) {
  for (;; ++a, ++b) {
    const char ca = upper(*a), cb = upper(*b);
    if (ca != cb) return order(ca, cb);
    if (!ca) return 0;
  }
}

}  // namespace

int ZYL_compare_nocase(const char* a, const char* b) noexcept {
  // Equal bytes are equal under any locale: the locale is asked only from
  // the first pair that differs.
  while (*a && *a == *b) ++a, ++b;
  if (*a == *b) return 0;
  const std::locale global;
  if (global == std::locale::classic())
    return compare_from(a, b, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  const auto& ct = std::use_facet<std::ctype<char>>(global);
  return compare_from(a, b, [&ct](char c) { return ct.toupper(c); });
}

bool ZYL_equal_nocase(const char* a, const char* b) noexcept {
  const char* p = a;
  const char* q = b;
  while (*p && *p == *q) ++p, ++q;
  if (*p == *q) return true;
  // Names of two lengths are never equal, which settles nearly every pair a
  // lookup tries without asking the locale.
  while (*p && *q) ++p, ++q;
  if (*p || *q) return false;
  return ZYL_compare_nocase(a, b) == 0;
}

bool ZYL_equal_ascii_nocase(const char* a, const char* b) noexcept {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (;; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
    if (!*a) return true;
  }
}

std::string ZYL_narrow_string(const std::u16string& w) {
  // The locale's narrowing works on wchar_t; a UTF-16 unit is a code point
  // for every unit that can have a single-byte form.
  // Under the "C" locale the code page is taken as Latin-1: units up to 0xFF
  // keep their value.
  const std::locale loc;
  const auto& ct = std::use_facet<std::ctype<wchar_t>>(loc);
  const bool classic = loc.name() == "C";
  std::string out;
  out.reserve(w.size());
  for (char16_t u : w) {
    if (u <= 0x7F || (classic && u <= 0xFF))
      out.push_back(static_cast<char>(u));
    else
      out.push_back(ct.narrow(static_cast<wchar_t>(u), ' '));
  }
  return out;
}
