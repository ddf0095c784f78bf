// Helpers for the two kinds of names the module handles: interface names
// (matched without regard to case) and algorithm names (wide in, narrow out).
#pragma once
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

// One narrow character per UTF-16 unit; a blank for a unit with no
// single-byte form (under the "C" locale every unit above 0xFF).
std::string ZYL_narrow_string(const std::u16string& w);
