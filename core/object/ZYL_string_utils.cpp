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

int ZYL_compare_nocase(const std::string& a, const std::string& b) {
  const auto& ct = std::use_facet<std::ctype<char>>(std::locale());
  const std::string::size_type n = a.size() < b.size() ? a.size() : b.size();
  for (std::string::size_type i = 0; i < n; ++i) {
    // Compared as signed bytes, as the callers have always seen them.
    const signed char ca = static_cast<signed char>(ct.toupper(a[i]));
    const signed char cb = static_cast<signed char>(ct.toupper(b[i]));
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() > b.size() ? 1 : -1;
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
