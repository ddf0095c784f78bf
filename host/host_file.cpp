/*
 * Opens files through fopen, the wide form by converting its path and calling the narrow one.
 */
#include "host/host_file.h"

#include <string>

#include "host/host_module_path.h"

std::FILE* host_file_open_read(const char* path) noexcept {
  if (!path) return nullptr;
  return std::fopen(path, "rbe");  // "e": close on exec
}

std::FILE* host_file_open_read_wide(const char16_t* path) noexcept {
  if (!path) return nullptr;
  // String allocation may throw; noexcept would turn that into termination.
  try {
    std::string narrow;
    if (!host_utf16_to_utf8_exact(path, narrow)) return nullptr;
    return host_file_open_read(narrow.c_str());
  } catch (...) {
    return nullptr;
  }
}
