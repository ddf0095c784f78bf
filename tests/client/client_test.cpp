// The module as its clients see it: loaded with dlopen, reached through its
// one export.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <locale>
#include <set>
#include <thread>
#include <vector>
#include <string>

#include "ZYL_exception.h"
#include "ZYLi_buffer.h"
#include "ZYLi_crypto_disk_algs.h"
#include "ZYLi_crypto_sym_encryptor.h"
#include "ZYLi_integrity.h"
#include "ZYLi_rand_entropy.h"
#include "client/module_client.h"
#include "support/process_entries.h"
#include "support/temp_dir.h"
#include "support/timing.h"

// glibc's newlocale does not free the search list it builds from LOCPATH
// (one small block for each locale made by name while it is set): the
// Turkish-locale test below would otherwise fail the leak check of the
// sanitizer builds for the C library's sake.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace {

TEST(client_test, module_exports_one_function) {
  const std::string command = "nm -D --defined-only '" ZYL_MODULE_PATH "'";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[1024];
  std::set<std::string> functions;
  while (fgets(line, sizeof line, nm)) {
    char address[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", address, type, name) != 3) continue;
    if (std::string("TtWwi").find(type[0]) != std::string::npos) functions.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(functions, std::set<std::string>{"ZYL_create_interface_factory"});
}

TEST(client_test, export_builds_a_tree_and_it_is_given_back) {
  ZYLi_factory* top = zyl_load_module()();
  ASSERT_NE(top, nullptr);
  // The caller's reference and one per child that holds its parent.
  EXPECT_EQ(ref_count(top), zyl_expected_top_count);
  ZYLi_instance* p = top->get_interface("class ZYLi_buffer", nullptr);
  auto* buffer = dynamic_cast<ZYLi_buffer*>(p);
  ASSERT_NE(buffer, nullptr);
  buffer->append_string("hello");
  EXPECT_EQ(buffer->length(), 5u);
  buffer->release();
  EXPECT_EQ(top->get_interface("class ZYLi_nothing", nullptr), nullptr);
  top->release_all();
  EXPECT_EQ(ref_count(top), 1);
  top->release();
}

// Whether localedef and the Turkish definition and code pages it reads
// (Debian's package locales) are on this machine.
bool can_make_turkish_locales() {
  if (std::system("command -v localedef >/dev/null 2>&1") != 0) return false;
  for (const char* f : {"/usr/share/i18n/locales/tr_TR", "/usr/share/i18n/charmaps/UTF-8.gz",
                        "/usr/share/i18n/charmaps/ISO-8859-9.gz"})
    if (access(f, R_OK) != 0) return false;
  return true;
}

// The names of the integrity library and of the dynamic factory match ASCII
// letters only: under a Turkish locale, where the capital of 'i' is not
// 'I', they are found in capitals as in their own case. The crypto
// library's names still follow the locale, which shows that it is in force.
TEST(client_test, integrity_and_dynamic_names_in_capitals_under_a_turkish_locale) {
  if (!can_make_turkish_locales())
    GTEST_SKIP() << "localedef or its Turkish sources are missing: install Debian's package locales";
  // Locales of the test's own, so that it needs none generated on the machine.
  temp_dir dir;
  const char* const previous_path = getenv("LOCPATH");
  const std::string kept_path = previous_path ? previous_path : "";
  ASSERT_EQ(setenv("LOCPATH", dir.path().c_str(), 1), 0);
  struct restore {
    bool had;
    std::string path;
    ~restore() {
      std::locale::global(std::locale::classic());
      if (had) setenv("LOCPATH", path.c_str(), 1);
      else unsetenv("LOCPATH");
    }
  } restore_after{previous_path != nullptr, kept_path};

  module_tree tree;
  ASSERT_NE(tree.get(), nullptr);
  auto found = [&](const std::string& name) {
    ZYLi_instance* p = tree->get_interface(name.c_str(), nullptr);
    if (p) p->release();
    return p != nullptr;
  };
  auto capitals = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  const char* const ascii_matched[] = {ZYLi_integrity_check::interface_name, ZYLi_fips_mode::interface_name,
                                       ZYLi_rand_entropy::interface_name, ZYLi_rand_entropy_fips::interface_name,
                                       ZYLi_crypto_disk_algs::interface_name};
  for (const char* code_page : {"UTF-8", "ISO-8859-9"}) {
    const std::string name = std::string("tr_TR.") + code_page;
    SCOPED_TRACE(name);
    const std::string command = "localedef -c -i tr_TR -f " + std::string(code_page) + " '" + dir.file(name) + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;  // 1: warnings, output written
    std::locale::global(std::locale(name.c_str()));
    ASSERT_NE(std::use_facet<std::ctype<char>>(std::locale()).toupper('i'), 'I');

    for (const char* n : ascii_matched) {
      EXPECT_TRUE(found(n)) << n;
      EXPECT_TRUE(found(capitals(n))) << capitals(n);
    }
    EXPECT_TRUE(found(ZYLi_buffer::interface_name));
    EXPECT_FALSE(found(capitals(ZYLi_buffer::interface_name))) << "the crypto library's names follow the locale";
    std::locale::global(std::locale::classic());
    EXPECT_TRUE(found(capitals(ZYLi_buffer::interface_name)));
  }
}

TEST(client_test, module_exceptions_are_caught_across_the_boundary) {
  module_tree tree;
  ASSERT_NE(tree.get(), nullptr);
  ZYLi_buffer* buffer = tree.get_interface<ZYLi_buffer>();
  ASSERT_NE(buffer, nullptr);
  try {
    buffer->byte_at(0);
    ADD_FAILURE() << "no exception";
  } catch (const ZYL_invalid_parameter_exception& e) {
    EXPECT_EQ(e.code(), ZYL_E_INVALID_PARAMETER);
    EXPECT_STREQ(e.what(), "[0xCC000003] invalid index into buffer");
  }
  try {
    buffer->assign_bytes(nullptr, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000003] null pointer");
  }
  buffer->release();
}

}  // namespace

namespace {

// The test build of the module answers like the shipped one, and a fault
// armed through its seam entry reaches its toolkit (and only the next call).
TEST(client_test, test_module_seam_breaks_one_toolkit_call) {
  module_tree tree(zyl_load_test_module());
  ASSERT_NE(tree.get(), nullptr);
  auto* encryptor = tree.get_interface<ZYLi_crypto_sym_encryptor>();
  auto* record = tree.get_interface<ZYLi_crypto_enc_data>();
  auto* key = tree.get_interface<ZYLi_buffer>();
  auto* plaintext = tree.get_interface<ZYLi_buffer>();
  ASSERT_TRUE(encryptor && record && key && plaintext);
  const uint8_t key_bytes[32] = {1};
  key->assign_bytes(key_bytes, sizeof key_bytes);
  plaintext->append_string("sixteen bytes...");

  zyl_arm_test_fault("kit_fail", "lib_ctx_new");
  EXPECT_THROW(encryptor->encrypt(u"AES-256-CBC", key, plaintext, record, nullptr), ZYL_exception);
  EXPECT_NO_THROW(encryptor->encrypt(u"AES-256-CBC", key, plaintext, record, nullptr));
  EXPECT_EQ(record->data()->length(), 32u);

  void* handle = zyl_test_module_handle();
  auto arm = reinterpret_cast<zyl_arm_fault_fn>(dlsym(handle, "ZYL_test_arm_fault"));
  EXPECT_EQ(arm("no such seam", "x", 1, 0), 0);
  EXPECT_EQ(arm("aes256", "no such fault", 1, 0), 0);
  zyl_arm_test_fault("kit_clear");
  for (ZYLi_instance* p : std::initializer_list<ZYLi_instance*>{plaintext, key, record, encryptor}) p->release();
}

}  // namespace

namespace {

// Trees made and given back one after another leave no thread and no
// descriptor behind. (That giving a tree back does not wait for its
// collector's sockets to close is shown on the entropy source itself.)
TEST(client_test, trees_given_back_in_a_loop_leave_nothing) {
  // A sanitizer may start a thread of its own with the first one the
  // process makes.
  std::thread([] {}).join();
  const std::size_t threads = entries_of("/proc/self/task");
  {
    module_tree first;  // what a process sets up once, it sets up here
    ASSERT_NE(first.get(), nullptr);
  }
  // Its sockets' closers end after the kernel's grace period; each closes
  // its descriptor before it ends.
  ASSERT_TRUE(eventually([&] { return entries_of("/proc/self/task") == threads; }));
  const std::size_t fds = entries_of("/proc/self/fd");
  for (int i = 0; i < 5; ++i) {
    {
      module_tree tree;
      ASSERT_NE(tree.get(), nullptr);
    }
    EXPECT_TRUE(eventually([&] {
      return entries_of("/proc/self/task") == threads && entries_of("/proc/self/fd") == fds;
    })) << "after tree " << i;
  }
}

}  // namespace
