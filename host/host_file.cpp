#include "host/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/host_module_path.h"

std::FILE* host_file_open_read(const char* path) noexcept {
  if (!path) return nullptr;
  // Anything but a regular file is not even opened, for what its opening
  // may do: a FIFO waits for a writer, a device may act. The open does not
  // wait either, in case the name is swapped for a FIFO meanwhile, and what
  // it opened is looked at again.
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* f = nullptr;
  // Reads of a regular file never wait: the stream gets the descriptor as
  // a plain open would have made it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
    f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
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
