// Helpers for the two kinds of names the module handles: interface names
// (matched without regard to case) and algorithm names (wide in, narrow out).
#pragma once
#include <cstddef>
#include <cstring>
#include <string>

// Replaces every occurrence of `from` by `to`. An empty `from` changes
// nothing; the search resumes behind each insertion, so a `to` that
// contains `from` still terminates.
void ZYL_replace_all(std::u16string& s, const std::u16string& from, const std::u16string& to);

// -1, 0 or 1; 0 when equal without regard to case under the global locale.
int ZYL_compare_nocase(const char* a, const char* b) noexcept;

// ZYL_compare_nocase(a, b) == 0, the test every interface lookup makes a
// dozen times: the case mapping keeps lengths, so names of two lengths
// differ without asking the locale, and so do byte-equal names not.
bool ZYL_equal_nocase(const char* a, const char* b) noexcept;

// A name looked up in several tables, measured once: against names whose
// lengths are known too, every name of another length is passed over at
// the cost of one comparison.
struct ZYL_lookup_name {
  explicit ZYL_lookup_name(const char* name) noexcept : text(name), length(std::strlen(name)) {}
  const char* text;
  std::size_t length;
};

// ZYL_equal_nocase(a.text, b) for a `b` of `b_length` characters.
inline bool ZYL_equal_nocase(const ZYL_lookup_name& a, const char* b, std::size_t b_length) noexcept {
  return a.length == b_length && ZYL_equal_nocase(a.text, b);
}

// Equal when only the case of ASCII letters differs, whatever the locale:
// every other byte must match exactly, as the C runtime's ASCII-only
// compare has it. A client's locale (a Turkish one, where the capital of
// 'i' is not 'I') can't hide a name matched this way.
bool ZYL_equal_ascii_nocase(const char* a, const char* b) noexcept;

// ZYL_equal_ascii_nocase(a.text, b) for a `b` of `b_length` characters.
inline bool ZYL_equal_ascii_nocase(const ZYL_lookup_name& a, const char* b, std::size_t b_length) noexcept {
  return a.length == b_length && ZYL_equal_ascii_nocase(a.text, b);
}

template <class I>
constexpr std::size_t ZYL_interface_name_length = std::char_traits<char>::length(I::interface_name);

// Whether `a` names the interface I, letter case compared under the global
// locale (the crypto and platform libraries' names).
template <class I>
bool ZYL_names_interface(const ZYL_lookup_name& a) noexcept {
  return ZYL_equal_nocase(a, I::interface_name, ZYL_interface_name_length<I>);
}

// Whether `a` names the interface I, ASCII letter case ignored whatever the
// locale (the integrity library's and the dynamic factory's names).
template <class I>
bool ZYL_names_interface_ascii(const ZYL_lookup_name& a) noexcept {
  return ZYL_equal_ascii_nocase(a, I::interface_name, ZYL_interface_name_length<I>);
}

// One narrow character per UTF-16 unit; a blank for a unit with no
// single-byte form (under the "C" locale every unit above 0xFF).
std::string ZYL_narrow_string(const std::u16string& w);
