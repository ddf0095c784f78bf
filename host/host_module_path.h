// File names of the loaded module and of the process.
#pragma once
#include <cstdint>
#include <string>

// A loaded module, as the loader reported it when the module was mapped.
struct host_module;
using host_module_handle = const host_module*;

// The module that contains `address` (any function or object of it), with
// its absolute path resolved now; null when the loader knows no such module.
host_module_handle host_module_from_address(const void* address) noexcept;

// The module's file name (the process's file when `module` is null), into
// `size` units including the terminator. Returns the number of units
// written without the terminator, or 0 when the name is unknown or does not
// fit: a cut path would name another file.
uint32_t host_module_file_name_w(host_module_handle module, char16_t* out, uint32_t size) noexcept;
uint32_t host_module_file_name_a(host_module_handle module, char* out, uint32_t size) noexcept;

// The file name without directory and extension, at most `max_units` units.
std::u16string host_path_base_name(const std::u16string& path, std::size_t max_units = 63);

std::u16string host_utf8_to_utf16(const std::string& s);
// An unpaired surrogate becomes U+FFFD.
std::string host_utf16_to_utf8(const std::u16string& s);
// False, with `out` unspecified, when `s` holds an unpaired surrogate.
bool host_utf16_to_utf8_exact(const std::u16string& s, std::string& out);

#ifdef ZYL_TEST_SEAMS
// Makes the queries about one module (null: the process) fail, or gives the
// narrow query another answer.
struct host_module_path_override {
  bool active = false;
  bool wide_fails = false;
  bool narrow_fails = false;
  std::string narrow_text;  // when non-empty, the narrow query's answer
};
void host_module_path_set_override(host_module_handle module, const host_module_path_override& o);
void host_module_path_clear_overrides();
#endif
