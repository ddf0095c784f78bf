/*
 * Writes two registry values under a key named after the module and the running program. Both
 * writers build the path first and then open the key, but they treat failure differently. The
 * integrity status throws, which makes the power-up fail, while the failure cause is dropped
 * silently because it is written on the way into the error state.
 */
#include "core/module/ZYL_test_records.h"

#include <cinttypes>
#include <cstdio>

#include "ZYL_exception.h"
#include "core/module/ZYL_module_entry.h"
#include "host/host_module_path.h"
#include "host/host_registry.h"

const char16_t* const ZYL_test_records_key_prefix = u"SOFTWARE\\Tolvex\\Quillon\\V1\\FIPSTestRecords\\";

namespace {

constexpr uint32_t path_units = 260;

// Creates or opens the records key, the local machine first.
bool open_records_key(const std::u16string& path, host_registry_key& key) {
  // The second hive is tried only when the first refuses, so the record may end up under either
  // one.
  return key.create(host_hive::local_machine, path, true) ||
         key.create(host_hive::current_user, path, true);
}

}  // namespace

std::u16string ZYL_test_records_key_path(const char** failure) {
  char16_t module_path[path_units];
  char16_t exe_path[path_units];
  if (!host_module_file_name_w(module_handle, module_path, path_units)) {
    if (failure) *failure = "no module path";
    return {};
  }
  // A null handle asks for the file of the running program rather than of this module.
  if (!host_module_file_name_w(nullptr, exe_path, path_units)) {
    if (failure) *failure = "no exe path";
    return {};
  }
  return std::u16string(ZYL_test_records_key_prefix) + host_path_base_name(module_path) + u"_" +
         host_path_base_name(exe_path);
}

void ZYL_record_integrity_status(int kind, int passed) {
  if (kind != 1) return;
  const char* failure = nullptr;
  const std::u16string path = ZYL_test_records_key_path(&failure);
  if (path.empty()) {
    std::string message = "Crypto module failed to record integrity test results: ";
    // `failure` is set here: the path comes back empty only from the two branches that set it, as
    // the prefix itself is not empty.
    message += failure;
    throw ZYL_exception(message.c_str(), ZYL_E_INTEGRITY_TEST);
  }
  host_registry_key key;
  if (!open_records_key(path, key))
    throw ZYL_exception("Crypto module failed to record integrity test results", ZYL_E_INTEGRITY_TEST);
  // The outcome of the write itself is not looked at: the key was granted.
  key.set_string(u"IntegrityStatus", passed ? u"Passed" : u"Failed");
}

void ZYL_record_failure_cause(const char* message, uint32_t code) noexcept {
  try {
    const std::u16string path = ZYL_test_records_key_path(nullptr);
    if (path.empty()) return;
    host_registry_key key;
    if (!open_records_key(path, key)) return;
    // The code and separator take 13 characters, as in "0xCC000008 : ", which leaves 241 for the
    // message. snprintf cuts a longer one and still terminates it.
    char text[255];
    std::snprintf(text, sizeof text, "0x%08" PRIX32 " : %s", code, message ? message : "<empty>");
    key.set_string_narrow(u"FailureStateCause", text);
  } catch (...) {
    // Recording the cause must never keep the caller from entering the
    // error state.
  }
}
