#include "host/host_registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>

#include "host/host_module_path.h"

namespace {

#ifdef ZYL_TEST_SEAMS
std::atomic<bool> g_refused[2];
bool refused(host_hive hive) { return g_refused[static_cast<int>(hive)].load(); }
#else
constexpr bool refused(host_hive) { return false; }
#endif

const char* hive_dir_name(host_hive hive) {
  return hive == host_hive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

mode_t dir_mode(host_hive hive) { return hive == host_hive::local_machine ? 0755 : 0700; }

// Where a hive's keys of one kind live: a base directory that belongs to
// the system or the user (followed as the system resolves it, created when
// missing) and the registry's own directories below it, which, like every
// key, are never followed through a symbolic link.
struct hive_location {
  std::string base;
  std::vector<std::string> own;
};

// Empty base when the hive has no place here.
hive_location hive_root(host_hive hive, bool is_volatile) {
  const char* base = secure_getenv("ZYL_REGISTRY_ROOT");
  hive_location at;
  if (base && *base) {
    at.base = base;
    at.own = {is_volatile ? "volatile" : "persistent", hive_dir_name(hive)};
    return at;
  }
  if (hive == host_hive::local_machine) {
    at.base = is_volatile ? "/run" : "/var/lib";
  } else if (is_volatile) {
    const char* run = secure_getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return {};
    at.base = run;
  } else {
    const char* data = secure_getenv("XDG_DATA_HOME");
    const char* home = secure_getenv("HOME");
    if (data && *data)
      at.base = data;
    else if (home && *home)
      at.base = std::string(home) + "/.local/share";
    else
      return {};
  }
  at.own = {"zyl-registry", hive_dir_name(hive)};
  return at;
}

// mkdir -p for the base directory, which lies outside the registry.
int open_base(const std::string& base, mode_t mode, bool create) {
  if (base.empty() || base[0] != '/') return -1;
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || !create) return fd;
  for (std::size_t pos = 1; pos != std::string::npos;) {
    pos = base.find('/', pos + 1);
    const std::string prefix = base.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return -1;
  }
  return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool valid_component(const std::string& c) {
  if (c.empty() || c == "." || c == "..") return false;
  return c.find('/') == std::string::npos && c.find('\0') == std::string::npos;
}

// A key component or value name as its file name; false for a name that
// can't be stored. A lone surrogate has no UTF-8 form of its own: all of
// them would share the replacement character's.
bool to_file_name(const std::u16string& name, std::string& out) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t u = name[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      return false;
    }
  }
  out = host_utf16_to_utf8(name);
  return valid_component(out);
}

bool split_path(const std::u16string& path, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    // A trailing separator names no further key.
    if (end == path.size() && start == end && !out.empty()) break;
    std::string c;
    if (!to_file_name(path.substr(start, end - start), c)) return false;
    out.push_back(c);
    start = end + 1;
  }
  return !out.empty();
}

// Walks the components below `dir_fd`, creating missing ones when asked.
// Takes over dir_fd.
int walk(int dir_fd, const std::vector<std::string>& parts, bool create, mode_t mode) {
  int fd = dir_fd;
  for (const std::string& c : parts) {
    if (create && ::mkdirat(fd, c.c_str(), mode) != 0 && errno != EEXIST) {
      ::close(fd);
      return -1;
    }
    const int next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

int open_key(host_hive hive, const std::u16string& path, bool is_volatile, bool create) {
  std::vector<std::string> parts;
  if (refused(hive) || !split_path(path, parts)) return -1;
  const hive_location at = hive_root(hive, is_volatile);
  const int base = open_base(at.base, dir_mode(hive), create);
  if (base < 0) return -1;
  const int root = walk(base, at.own, create, dir_mode(hive));
  if (root < 0) return -1;
  return walk(root, parts, create, dir_mode(hive));
}

// A temporary value file: ".~<pid>-<number>".
bool is_temporary_name(const char* name) {
  if (name[0] != '.' || name[1] != '~') return false;
  const char* p = name + 2;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits || *p != '-') return false;
  digits = ++p;
  while (*p >= '0' && *p <= '9') ++p;
  return p != digits && *p == '\0';
}

// Removes the temporary files of writers that died before they could
// rename them: a write takes far less than the age they have reached.
void remove_stale_temporaries(int key_fd) {
  const int fd = ::openat(key_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(dir)) {
    if (!is_temporary_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        now - st.st_mtime > host_registry_stale_seconds)
      ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(dir);
}

bool write_all(int fd, const uint8_t* p, std::size_t n) {
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

host_registry_key::host_registry_key(host_registry_key&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

host_registry_key& host_registry_key::operator=(host_registry_key&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void host_registry_key::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool host_registry_key::create(host_hive hive, const std::u16string& path, bool is_volatile) noexcept {
  close();
  try {
    // An existing persistent key is opened unchanged.
    if (is_volatile) fd_ = open_key(hive, path, false, false);
    if (fd_ < 0) fd_ = open_key(hive, path, is_volatile, true);
  } catch (...) {
    fd_ = -1;
  }
  // A key opened for all access must be one whose values can be written.
  if (fd_ >= 0 && ::faccessat(fd_, ".", W_OK, AT_EACCESS) != 0) close();
  return fd_ >= 0;
}

bool host_registry_key::open(host_hive hive, const std::u16string& path) noexcept {
  close();
  try {
    fd_ = open_key(hive, path, false, false);
    if (fd_ < 0) fd_ = open_key(hive, path, true, false);
  } catch (...) {
    fd_ = -1;
  }
  return fd_ >= 0;
}

bool host_registry_key::set_raw(const std::u16string& name, uint32_t type, const void* data,
                                std::size_t n) noexcept {
  if (fd_ < 0 || (n && !data)) return false;
  try {
    std::string file;
    if (!to_file_name(name, file)) return false;
    std::vector<uint8_t> bytes(4 + n);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(type >> (8 * i));
    if (n) std::memcpy(bytes.data() + 4, data, n);

    remove_stale_temporaries(fd_);
    std::random_device rd;
    const std::string tmp = ".~" + std::to_string(getpid()) + "-" + std::to_string(rd());
    const int out = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) return false;
    const bool ok = write_all(out, bytes.data(), bytes.size()) && ::fsync(out) == 0;
    ::close(out);
    if (!ok || ::renameat(fd_, tmp.c_str(), fd_, file.c_str()) != 0) {
      ::unlinkat(fd_, tmp.c_str(), 0);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool host_registry_key::set_string(const std::u16string& name, const char16_t* text) noexcept {
  if (!text) return false;
  std::size_t units = 0;
  while (text[units]) ++units;
  std::vector<uint8_t> le;
  try {
    le.resize((units + 1) * 2);
  } catch (...) {
    return false;
  }
  for (std::size_t i = 0; i <= units; ++i) {
    le[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    le[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return set_raw(name, HOST_REG_SZ, le.data(), le.size());
}

bool host_registry_key::set_string_narrow(const std::u16string& name, const char* text) noexcept {
  if (!text) return false;
  try {
    std::u16string wide;
    for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
    return set_string(name, wide.c_str());
  } catch (...) {
    return false;
  }
}

bool host_registry_key::set_dword(const std::u16string& name, uint32_t value) noexcept {
  uint8_t le[4];
  for (int i = 0; i < 4; ++i) le[i] = static_cast<uint8_t>(value >> (8 * i));
  return set_raw(name, HOST_REG_DWORD, le, sizeof le);
}

bool host_registry_key::query(const std::u16string& name, uint32_t& type,
                              std::vector<uint8_t>& data) const noexcept {
  if (fd_ < 0) return false;
  try {
    std::string file;
    if (!to_file_name(name, file)) return false;
    // Only a regular file holds a value. Anything else is not even opened
    // for what its opening may do (a FIFO would block the reader, a device
    // may act), and the open itself neither blocks nor follows a link, in
    // case the file is swapped meanwhile.
    struct stat st {};
    if (::fstatat(fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    const int in = ::openat(fd_, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return false;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(in);
      return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (;;) {
      const ssize_t r = ::read(in, chunk, sizeof chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ::close(in);
        if (r < 0) return false;
        break;
      }
      bytes.insert(bytes.end(), chunk, chunk + r);
      if (bytes.size() > (1u << 20)) {
        ::close(in);
        return false;
      }
    }
    if (bytes.size() < 4) return false;
    type = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    data.assign(bytes.begin() + 4, bytes.end());
    return true;
  } catch (...) {
    return false;
  }
}

bool host_registry_key::query_string(const std::u16string& name, std::u16string& text) const noexcept {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!query(name, type, data) || type != HOST_REG_SZ || data.size() % 2) return false;
  try {
    text.clear();
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
      if (!u) break;
      text.push_back(u);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool host_registry_key::query_dword(const std::u16string& name, uint32_t& value) const noexcept {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!query(name, type, data) || type != HOST_REG_DWORD || data.size() != 4) return false;
  value = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
          static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  return true;
}

#ifdef ZYL_TEST_SEAMS
void host_registry_refuse_hive(host_hive hive, bool refuse) noexcept {
  g_refused[static_cast<int>(hive)].store(refuse);
}
#endif
