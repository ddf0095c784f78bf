#include "host/host_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// The directory that holds a hive's keys of one kind; empty when unknown.
std::string hive_root(host_hive hive, bool is_volatile) {
  const char* base = secure_getenv("ZYL_REGISTRY_ROOT");
  std::string root;
  if (base && *base) {
    root = std::string(base) + (is_volatile ? "/volatile/" : "/persistent/");
  } else if (hive == host_hive::local_machine) {
    root = is_volatile ? "/run/zyl-registry/" : "/var/lib/zyl-registry/";
  } else if (is_volatile) {
    const char* run = secure_getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return {};
    root = std::string(run) + "/zyl-registry/";
  } else {
    const char* data = secure_getenv("XDG_DATA_HOME");
    const char* home = secure_getenv("HOME");
    if (data && *data)
      root = std::string(data) + "/zyl-registry/";
    else if (home && *home)
      root = std::string(home) + "/.local/share/zyl-registry/";
    else
      return {};
  }
  return root + hive_dir_name(hive);
}

// mkdir -p for the hive's own root (outside the registry's own components).
int open_root(const std::string& root, mode_t mode, bool create) {
  if (root.empty() || root[0] != '/') return -1;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || !create) return fd;
  for (std::size_t pos = 1; pos != std::string::npos;) {
    pos = root.find('/', pos + 1);
    const std::string prefix = root.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return -1;
  }
  return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool valid_component(const std::string& c) {
  if (c.empty() || c == "." || c == "..") return false;
  return c.find('/') == std::string::npos && c.find('\0') == std::string::npos;
}

bool split_path(const std::u16string& path, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    // A trailing separator names no further key.
    if (end == path.size() && start == end && !out.empty()) break;
    const std::string c = host_utf16_to_utf8(path.substr(start, end - start));
    if (!valid_component(c)) return false;
    out.push_back(c);
    start = end + 1;
  }
  return !out.empty();
}

// Walks the components below `root_fd`, creating missing ones when asked.
// Takes over root_fd.
int walk(int root_fd, const std::vector<std::string>& parts, bool create, mode_t mode) {
  int fd = root_fd;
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
  const int root = open_root(hive_root(hive, is_volatile), dir_mode(hive), create);
  if (root < 0) return -1;
  return walk(root, parts, create, dir_mode(hive));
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
    const std::string file = host_utf16_to_utf8(name);
    if (!valid_component(file)) return false;
    std::vector<uint8_t> bytes(4 + n);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(type >> (8 * i));
    if (n) std::memcpy(bytes.data() + 4, data, n);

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
    const std::string file = host_utf16_to_utf8(name);
    if (!valid_component(file)) return false;
    const int in = ::openat(fd_, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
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
