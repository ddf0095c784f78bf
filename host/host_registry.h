// A registry of keys and typed values kept in the file system.
//
// Keys are directories, values are files, under two hives. Volatile keys
// live on a tmpfs so that they vanish at restart; persistent keys live in a
// persistent place:
//
//   hive           volatile keys                          persistent keys
//   local machine  /run/zyl-registry/HKEY_LOCAL_MACHINE   /var/lib/zyl-registry/HKEY_LOCAL_MACHINE
//   current user   $XDG_RUNTIME_DIR/zyl-registry/...      $XDG_DATA_HOME (~/.local/share)/zyl-registry/...
//
// The environment setting ZYL_REGISTRY_ROOT=<dir> moves everything to
// <dir>/volatile/<HIVE> and <dir>/persistent/<HIVE> (ignored in set-id
// processes). A key path is a sequence of components separated by '\'; a
// component (and a value name) that is empty, "." or "..", or holds '/',
// NUL or a lone UTF-16 surrogate is refused, and neither a component nor
// the registry's own directories above the keys ("volatile", "persistent",
// "zyl-registry", the hive's) are followed through a symbolic link.
//
// A value file holds a 4-byte little-endian type (1 REG_SZ, 4 REG_DWORD)
// followed by the data. REG_SZ data is UTF-16LE with its terminating NUL,
// whichever form it was written in; narrow text is taken as Latin-1. A value
// is replaced whole (written to a temporary file, then renamed); writing a
// value removes the temporary files older than host_registry_stale_seconds
// that dead writers left in its key. Only a regular file is read as a
// value: anything else in its place is a value that can't be read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class host_hive { local_machine, current_user };

enum : uint32_t { HOST_REG_SZ = 1, HOST_REG_DWORD = 4 };

// The age at which a temporary value file counts as left behind.
inline constexpr long host_registry_stale_seconds = 60;

class host_registry_key {
 public:
  host_registry_key() noexcept = default;
  ~host_registry_key() { close(); }
  host_registry_key(host_registry_key&& o) noexcept;
  host_registry_key& operator=(host_registry_key&& o) noexcept;
  host_registry_key(const host_registry_key&) = delete;
  host_registry_key& operator=(const host_registry_key&) = delete;

  // Creates the key (volatile when asked and it does not exist yet) or opens
  // it unchanged. False when the hive refuses it.
  bool create(host_hive hive, const std::u16string& path, bool is_volatile) noexcept;
  // Opens an existing key for reading.
  bool open(host_hive hive, const std::u16string& path) noexcept;
  bool is_open() const noexcept { return fd_ >= 0; }
  void close() noexcept;

  // Each returns false when the value can't be written.
  bool set_string(const std::u16string& name, const char16_t* text) noexcept;
  bool set_string_narrow(const std::u16string& name, const char* text) noexcept;
  bool set_dword(const std::u16string& name, uint32_t value) noexcept;
  bool set_raw(const std::u16string& name, uint32_t type, const void* data, std::size_t n) noexcept;

  // False when the value does not exist or can't be read.
  bool query(const std::u16string& name, uint32_t& type, std::vector<uint8_t>& data) const noexcept;
  bool query_string(const std::u16string& name, std::u16string& text) const noexcept;
  bool query_dword(const std::u16string& name, uint32_t& value) const noexcept;

 private:
  int fd_ = -1;
};

#ifdef ZYL_TEST_SEAMS
// Makes a hive refuse every key it is asked to create or open.
void host_registry_refuse_hive(host_hive hive, bool refuse) noexcept;
#endif
