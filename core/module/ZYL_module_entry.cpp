/*
 * Builds the factory tree and hands it out only when the power-up sequence returns non-zero. The
 * attach step stores module_handle at load time, and the sequence uses it to find the module's
 * file. The file check comes first, then the self-tests, then the disk algorithms, and the outcome
 * goes to the registry. Inside, a failed build is an exception; the export turns it into null.
 */
#include "core/module/ZYL_module_entry.h"

#include <strings.h>

#include <cstring>

#include "ZYL_exception.h"
#include "ZYLi_crypto_disk_algs.h"
#include "ZYLi_crypto_self_tests.h"
#include "ZYLi_integrity.h"
#include "core/module/ZYL_crypto_dynamic_factory.h"
#include "core/module/ZYL_test_records.h"
#include "core/object/ZYL_get_interface.h"
#include "core/object/ZYL_interface_ptr.h"
#include "crypto/ZYL_crypto_lib_factory.h"
#include "integrity/ZYL_integrity_lib_factory.h"

host_module_handle module_handle = nullptr;

const char* const ZYL_fallback_module_path = "C:\\KovExtensions\\tlxqvf32de.dlm";

namespace {

constexpr uint32_t path_units = 260;

// The loader's attach notification: remembers which file this module is.
__attribute__((constructor)) void zyl_process_attach() {
  DllMain(host_module_from_address(reinterpret_cast<const void*>(&zyl_process_attach)),
          ZYL_DLL_PROCESS_ATTACH, nullptr);
}

// The integrity check of the module's own file; 0 when it fails or throws.
int check_module_file(ZYLi_integrity_check* check, bool& have_path) {
  have_path = true;
  char16_t wide[path_units];
  // The narrow path is tried only when the wide name can't be obtained. Once there is a wide path,
  // its check is final, whether it fails or throws.
  if (host_module_file_name_w(module_handle, wide, path_units)) {
    try {
      return check->check_file_wide(wide);
    } catch (...) {
      return 0;
    }
  }
  char narrow[path_units];
  if (!host_module_file_name_a(module_handle, narrow, path_units)) {
    // Tells the caller that no file was checked at all; it then returns 0 without writing a
    // record.
    have_path = false;
    return 0;
  }
  // The whole string is compared: "c:\" is replaced by the fallback path, while a longer path on
  // that drive is kept.
  if (strcasecmp(narrow, "C:\\") == 0) {
    std::strncpy(narrow, ZYL_fallback_module_path, path_units - 1);
    // strncpy writes no terminator when the source fills the count.
    narrow[path_units - 1] = '\0';
  }
  try {
    return check->check_file(narrow);
  } catch (...) {
    return 0;
  }
}

}  // namespace

int DllMain(host_module_handle module, uint32_t reason, void*) noexcept {
  if (reason == ZYL_DLL_PROCESS_ATTACH) module_handle = module;
  return 1;
}

int ZYL_run_power_up_tests(ZYLi_factory* top) noexcept {
  ZYL_interface_ptr<ZYLi_integrity_check> check(ZYL_get_interface<ZYLi_integrity_check>(top));
  if (!check || !module_handle) return 1;

  bool have_path = true;
  int result = check_module_file(check.get(), have_path);
  if (!have_path) return 0;
  try {
    // A later stage runs only while result is non-zero, so a failed file check skips the
    // self-tests and is still recorded.
    if (result) {
      if (ZYL_interface_ptr<ZYLi_crypto_self_tests> tests(ZYL_get_interface<ZYLi_crypto_self_tests>(top));
          tests)
        result = tests->run() ? 1 : 0;
    }
    if (result) {
      if (ZYL_interface_ptr<ZYLi_crypto_disk_algs> disk(ZYL_get_interface<ZYLi_crypto_disk_algs>(top)); disk)
        result = disk->initialize() ? 1 : 0;
    }
    // This throws when the record can't be written, and the handler below then returns 0: a pass
    // that can't be recorded counts as a failure.
    ZYL_record_integrity_status(1, result);
    return result;
  } catch (...) {
    return 0;
  }
}

ZYLi_factory* ZYL_create_factory_tree() {
  auto* top = new ZYL_crypto_lib_factory();
  try {
    top->add_child(ZYL_create_integrity_lib_factory(top));
    // While this constructor runs, `top` already has its integrity child but not yet the dynamic
    // factory.
    top->add_child(new ZYL_crypto_dynamic_factory(top));
  } catch (...) {
    // Give back what was built so far, the children first.
    delete top;
    throw;
  }
  if (ZYL_run_power_up_tests(top)) return top;
  delete top;
  throw ZYL_exception("Crypto module failed integrity tests", ZYL_E_INTEGRITY_TEST);
}

extern "C" ZYL_VISIBLE ZYLi_factory* ZYL_create_interface_factory() {
  try {
    // No exception may cross the C interface, so null is the caller's only sign of failure.
    return ZYL_create_factory_tree();
  } catch (...) {
    return nullptr;
  }
}
