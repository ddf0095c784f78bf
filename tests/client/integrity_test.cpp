// The power-up's check of the module's own file, as clients meet it: copies
// of the built module, intact or with chosen bytes changed, each loaded
// from a directory of its own in a process of its own; and the installed
// module.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ZYLi_integrity.h"
#include "client/module_client.h"
#include "support/elf_image.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t record_size = 252;

// The "IntegrityStatus" a process named client_test recorded for a module
// named tlxqvf64 under a registry root, read from the documented files.
std::string recorded_status(const std::string& registry_root) {
  const std::string path = registry_root +
                           "/volatile/HKEY_LOCAL_MACHINE/SOFTWARE/Tolvex/Quillon/V1/FIPSTestRecords/"
                           "tlxqvf64_client_test/IntegrityStatus";
  std::vector<uint8_t> value;
  try {
    value = read_file_bytes(path);
  } catch (const std::exception&) {
    return "(missing)";
  }
  std::string text;  // REG_SZ: a 4-byte type, then UTF-16LE with its NUL
  for (std::size_t i = 4; i + 1 < value.size() && value[i]; i += 2) text += char(value[i]);
  return text;
}

#define CHILD_CHECK(cond)                                                           \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return false;                                                                 \
    }                                                                               \
  } while (0)

// Loads the module file at `path` (it stays loaded for good), calls the
// export and checks what it gave and recorded; a tree that is built is
// given back.
bool power_up_checks(const std::string& path, const std::string& registry_root, bool intact) {
  setenv("ZYL_REGISTRY_ROOT", registry_root.c_str(), 1);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(module);
  auto create = reinterpret_cast<zyl_create_fn>(dlsym(module, "ZYL_create_interface_factory"));
  CHILD_CHECK(create);
  ZYLi_factory* top = create();
  CHILD_CHECK((top != nullptr) == intact);
  const std::string status = recorded_status(registry_root);
  std::fprintf(stderr, "IntegrityStatus: %s\n", status.c_str());
  CHILD_CHECK(status == (intact ? "Passed" : "Failed"));
  if (top) {
    CHILD_CHECK(ref_count(top) == zyl_expected_top_count);
    top->release_all();
    CHILD_CHECK(ref_count(top) == 1);
    top->release();
  }
  return true;
}

// Waits (a few seconds at most) until this process runs only its main
// thread: a collector thread that was told to stop and waited for may still
// be on its way out, and LSan's check at exit wants a quiet process.
void wait_for_other_threads_to_end() {
  for (int i = 0; i < 500; ++i) {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    if (std::distance(tasks, std::filesystem::directory_iterator()) <= 1) return;
    usleep(10000);
  }
}

// The body of a death test; LSan then finds nothing left at exit. The
// death tests run in fresh processes, which build their own files first:
// `scratch`, the folder that holds them, is removed on the way out.
[[noreturn]] void power_up(const std::string& path, const std::string& registry_root, bool intact,
                           const std::string& scratch) {
  const bool ok = power_up_checks(path, registry_root, intact);
  wait_for_other_threads_to_end();
  std::filesystem::remove_all(scratch);
  std::exit(ok ? 0 : 1);
}

// Death tests run in fresh processes: the module is loaded anew in each.
void use_fresh_processes() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

class module_copy_test : public ::testing::Test {
 protected:
  void SetUp() override { use_fresh_processes(); }
  std::vector<uint8_t> built_ = read_file_bytes(ZYL_MODULE_PATH);
  temp_dir dir_;
};

// A byte in the middle of what a symbol occupies, checked to lie in
// `section`. The module is stripped: its symbols are in its debug file.
std::size_t middle_of(const elf_image& elf, const elf_image& symbols, const std::string& symbol,
                      const std::string& section) {
  const elf_image::symbol_span s = symbols.symbol(symbol);
  const uint64_t offset = elf.offset_of(s.address);
  const elf_image::span in = elf.section(section);
  EXPECT_GE(offset, in.offset) << symbol << " is not in " << section;
  EXPECT_LE(offset + s.size, in.offset + in.size) << symbol << " is not in " << section;
  return std::size_t(offset + s.size / 2);
}

TEST_F(module_copy_test, changed_bytes_make_the_export_refuse) {
  const elf_image elf(built_);
  const std::vector<uint8_t> debug_file = read_file_bytes(ZYL_MODULE_PATH ".debug");
  const elf_image symbols(debug_file);
  // Bytes the power-up itself never uses, so that only the check can tell:
  // a sector cipher's code, a sector cipher's descriptor, and the ELF
  // header's processor flags, which the x86-64 loader ignores.
  const std::size_t code = middle_of(elf, symbols, "ZYL_disk_rc5_12_set_key", ".text");
  const std::size_t rodata = middle_of(elf, symbols, "kvaes_256_cbc_descriptor", ".rodata");
  const std::size_t header = offsetof(Elf64_Ehdr, e_flags);
  struct row {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool intact;
  } rows[] = {
      {"intact", [](std::vector<uint8_t>&) {}, true},
      {"a byte of code", [&](std::vector<uint8_t>& b) { b[code] ^= 0x01; }, false},
      {"a byte of read-only data", [&](std::vector<uint8_t>& b) { b[rodata] ^= 0x01; }, false},
      {"a byte of the ELF header", [&](std::vector<uint8_t>& b) { b[header] ^= 0x01; }, false},
      {"bytes appended after the record", [](std::vector<uint8_t>& b) { b.insert(b.end(), 4096, 0x5a); }, true},
      {"the record removed", [](std::vector<uint8_t>& b) { b.resize(b.size() - record_size); }, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> copy = built_;
    r.change(copy);
    const std::string where = dir_.file(std::string("copy-") + std::to_string(&r - rows));
    std::filesystem::create_directories(where + "/registry");
    write_file_bytes(where + "/tlxqvf64.so", copy);
    EXPECT_EXIT(power_up(where + "/tlxqvf64.so", where + "/registry", r.intact, dir_.path()),
                ::testing::ExitedWithCode(0),
                r.intact ? "IntegrityStatus: Passed" : "IntegrityStatus: Failed");
  }
}

// A client that checks a file of its own through the module's check.
TEST_F(module_copy_test, clients_check_their_own_files) {
  module_tree tree;
  ASSERT_NE(tree.get(), nullptr);
  ZYLi_integrity_check* check = tree.get_interface<ZYLi_integrity_check>();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->self_test(), 1);
  EXPECT_EQ(check->check_file(ZYL_MODULE_PATH), 1);
  const std::u16string wide(ZYL_MODULE_PATH, ZYL_MODULE_PATH + sizeof ZYL_MODULE_PATH - 1);
  EXPECT_EQ(check->check_file_wide(wide.c_str()), 1);
  const std::string unsealed = dir_.file("unsealed.so");
  write_file_bytes(unsealed, std::vector<uint8_t>(built_.begin(), built_.end() - record_size));
  EXPECT_EQ(check->check_file(unsealed.c_str()), 0);
  check->release();
  ZYLi_fips_mode* mode = tree.get_interface<ZYLi_fips_mode>();
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->is_fips_mode(), 1);
  mode->release();
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(install_test, installed_module_is_the_sealed_file_and_passes_the_power_up) {
  use_fresh_processes();
  temp_dir prefix;
  ASSERT_EQ(run("'" ZYL_CMAKE_COMMAND "' --install '" ZYL_BUILD_DIR "' --prefix '" + prefix.path() + "' >/dev/null"),
            0);
  const std::string installed = prefix.path() + "/" ZYL_INSTALL_LIBDIR "/tlxqvf64.so";
  EXPECT_EQ(read_file_bytes(installed), read_file_bytes(ZYL_MODULE_PATH)) << "install changed the sealed bytes";
  EXPECT_NO_THROW(read_file_bytes(prefix.path() + "/include/tlxqvf64/ZYLi_integrity.h"));
  EXPECT_EQ(run("'" + prefix.path() + "/bin/zyl_integrity_seal' verify '" + installed + "' >/dev/null"), 0);
  std::filesystem::create_directories(prefix.path() + "/registry");
  EXPECT_EXIT(power_up(installed, prefix.path() + "/registry", true, prefix.path()), ::testing::ExitedWithCode(0),
              "IntegrityStatus: Passed");
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    pclose(p);
  }
  return out;
}

// The sealed file holds neither debug information nor a symbol table; the
// debug file is installed in .debug beside it, and a debugger given only
// the installed module finds its source lines there, and not without it.
TEST(install_test, debug_information_is_installed_beside_the_module_and_found_there) {
  temp_dir prefix;
  ASSERT_EQ(run("'" ZYL_CMAKE_COMMAND "' --install '" ZYL_BUILD_DIR "' --prefix '" + prefix.path() + "' >/dev/null"),
            0);
  const std::string lib = prefix.path() + "/" ZYL_INSTALL_LIBDIR;
  const std::vector<uint8_t> module = read_file_bytes(lib + "/tlxqvf64.so");
  const elf_image elf(module);
  for (const char* section : {".debug_info", ".debug_line", ".symtab", ".strtab"})
    EXPECT_FALSE(elf.has_section(section)) << section;
  EXPECT_TRUE(elf.has_section(".gnu_debuglink"));
  EXPECT_EQ(read_file_bytes(lib + "/.debug/tlxqvf64.so.debug"), read_file_bytes(ZYL_MODULE_PATH ".debug"));

  const auto source_line = [](const std::string& file) {
    return output_of("env -u DEBUGINFOD_URLS gdb -batch -nx -ex 'info line ZYL_sha256_compress' '" + file +
                     "' 2>&1");
  };
  const std::string found = source_line(lib + "/tlxqvf64.so");
  EXPECT_NE(found.find("integrity/ZYL_sha256.cpp\""), std::string::npos) << found;
  const std::string alone = prefix.file("tlxqvf64.so");
  write_file_bytes(alone, module);
  const std::string not_found = source_line(alone);
  EXPECT_EQ(not_found.find("ZYL_sha256.cpp"), std::string::npos) << not_found;
}

}  // namespace
