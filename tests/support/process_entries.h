// What a test counts to see that nothing was left behind: the process's
// threads (/proc/self/task) and open descriptors (/proc/self/fd).
#pragma once
#include <cstddef>
#include <filesystem>
#include <system_error>

inline std::size_t entries_of(const char* dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator i(dir, ec), end; !ec && i != end; i.increment(ec)) ++n;
  return n;
}
