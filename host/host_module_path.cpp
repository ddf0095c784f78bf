/*
 * Finds the loaded file an address belongs to, reports its path in UTF-16 or UTF-8, and converts
 * between the two encodings. An address goes through dladdr and realpath to an entry of a small
 * process-wide table, and the entry's address is the handle. The file name queries read the path
 * back from that entry, or ask /proc/self/exe when the handle is null. A lock covers lookup and
 * insertion; the queries read without it, because a path does not change once its handle has been
 * given out.
 */
#include "host/host_module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

struct host_module {
  std::string path;
};

namespace {

// Modules are remembered for the life of the process: handles stay valid.
std::mutex g_modules_lock;
// A fixed array, so entries never move and a handle can be the plain address of one. Once eight
// paths are stored, a module with a new path gets null.
host_module g_modules[8];
std::size_t g_module_count = 0;

// readlink writes no terminator, so the string is built from the returned length. Empty on
// failure.
std::string process_path() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

#ifdef ZYL_TEST_SEAMS
struct override_entry {
  host_module_handle module;
  host_module_path_override o;
};
// A slot is free while its override is inactive.
override_entry g_overrides[4];
const host_module_path_override* find_override(host_module_handle module) {
  for (auto& e : g_overrides)
    if (e.o.active && e.module == module) return &e.o;
  return nullptr;
}
#endif

std::string path_of(host_module_handle module) { return module ? module->path : process_path(); }

}  // namespace

host_module_handle host_module_from_address(const void* address) noexcept {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
  char resolved[PATH_MAX];
  const char* name = info.dli_fname;
  // The main program reports an empty name.
  std::string exe;
  if (!*name) {
    try {
      exe = process_path();
    } catch (...) {
      return nullptr;
    }
    name = exe.c_str();
  }
  // Resolving gives one spelling per file, so the search below finds a module again however the
  // loader named it. An empty name, left when the process path is unknown, fails here.
  if (!realpath(name, resolved)) return nullptr;
  // Held over both the search and the insertion, so that two threads asking for the same new
  // module can't add it twice.
  std::lock_guard<std::mutex> lock(g_modules_lock);
  for (std::size_t i = 0; i < g_module_count; ++i)
    if (g_modules[i].path == resolved) return &g_modules[i];
  if (g_module_count == sizeof g_modules / sizeof g_modules[0]) return nullptr;
  // The count goes up only after the path is stored, so a failed copy leaves the slot free.
  try {
    g_modules[g_module_count].path = resolved;
  } catch (...) {
    return nullptr;
  }
  return &g_modules[g_module_count++];
}

uint32_t host_module_file_name_w(host_module_handle module, char16_t* out, uint32_t size) noexcept {
  if (!out || size == 0) return 0;
  try {
#ifdef ZYL_TEST_SEAMS
    if (const auto* o = find_override(module); o && o->wide_fails) return 0;
#endif
    const std::u16string w = host_utf8_to_utf16(path_of(module));
    // An equal size is refused too, since the terminator needs a unit: a name of 10 units needs a
    // size of 11.
    if (w.empty() || w.size() >= size) return 0;
    std::memcpy(out, w.data(), w.size() * sizeof(char16_t));
    out[w.size()] = 0;
    return static_cast<uint32_t>(w.size());
  } catch (...) {
    return 0;
  }
}

uint32_t host_module_file_name_a(host_module_handle module, char* out, uint32_t size) noexcept {
  if (!out || size == 0) return 0;
  try {
    std::string s = path_of(module);
#ifdef ZYL_TEST_SEAMS
    // A replaced answer still goes through the size check below.
    if (const auto* o = find_override(module)) {
      if (o->narrow_fails) return 0;
      if (!o->narrow_text.empty()) s = o->narrow_text;
    }
#endif
    if (s.empty() || s.size() >= size) return 0;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return static_cast<uint32_t>(s.size());
  } catch (...) {
    return 0;
  }
}

// Cuts after the last slash of either kind and before the last dot: "/opt/a.b/libx.so.1" gives
// "libx.so", and ".cfg" gives an empty name.
std::u16string host_path_base_name(const std::u16string& path, std::size_t max_units) {
  std::size_t start = path.find_last_of(u"/\\");
  start = start == std::u16string::npos ? 0 : start + 1;
  std::u16string name = path.substr(start);
  const std::size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  if (name.size() > max_units) name.resize(max_units);
  return name;
}

// The lead byte gives the length and the first bits, and each continuation byte adds six more: E2
// 82 AC builds 0x2, 0x82, then 0x20AC.
std::u16string host_utf8_to_utf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 0x6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 0xE) { cp = c & 0x0F; len = 3; }
    else if ((c >> 3) == 0x1E) { cp = c & 0x07; len = 4; }
    else { cp = 0xFFFD; len = 1; }
    if (i + len > s.size()) { cp = 0xFFFD; len = 1; }
    for (std::size_t k = 1; k < len && cp != 0xFFFD; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      // With the length back at 1 only the lead byte is used up, and the byte that broke the
      // sequence is decoded afresh: C3 41 gives U+FFFD and "A".
      if ((cc >> 6) != 0x2) { cp = 0xFFFD; len = 1; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    if (cp >= 0x10000) {
      // The remaining 20 bits are split in two halves: U+1F600 leaves 0xF600, which gives D83D
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

namespace {

// Converts UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, or, when
// `exact`, ends the conversion with false.
bool utf16_to_utf8(const std::u16string& s, std::string& out, bool exact) {
  out.clear();
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate directly followed by a low one is joined, and the index steps over the
    // second: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A surrogate that gets here has no partner.
      if (exact) return false;
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

}  // namespace

std::string host_utf16_to_utf8(const std::u16string& s) {
  std::string out;
  utf16_to_utf8(s, out, false);
  return out;
}

bool host_utf16_to_utf8_exact(const std::u16string& s, std::string& out) { return utf16_to_utf8(s, out, true); }

#ifdef ZYL_TEST_SEAMS
// An active entry of the same module is replaced first, so one module never has two. When other
// modules hold all four slots, nothing is stored.
void host_module_path_set_override(host_module_handle module, const host_module_path_override& o) {
  for (auto& e : g_overrides)
    if (e.o.active && e.module == module) { e.o = o; e.o.active = true; return; }
  for (auto& e : g_overrides)
    if (!e.o.active) { e.module = module; e.o = o; e.o.active = true; return; }
}
void host_module_path_clear_overrides() {
  for (auto& e : g_overrides) e = override_entry{};
}
#endif
