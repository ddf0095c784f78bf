// The power-up records a module keeps for this program, read back as a
// client reads them: key ...\FIPSTestRecords\<module>_<program>.
#pragma once
#include <string>

#include "host/host_module_path.h"
#include "host/host_registry.h"

// The text of a record ("IntegrityStatus", "FailureStateCause") of the
// module file at `module_path`, from either hive, or "(missing)".
inline std::string zyl_module_record(const char* module_path, const char16_t* name) {
  char16_t program[260];
  if (!host_module_file_name_w(nullptr, program, 260)) return "(missing)";
  const std::u16string key_path = u"SOFTWARE\\Tolvex\\Quillon\\V1\\FIPSTestRecords\\" +
                                  host_path_base_name(host_utf8_to_utf16(module_path)) + u"_" +
                                  host_path_base_name(program);
  for (host_hive hive : {host_hive::local_machine, host_hive::current_user}) {
    host_registry_key key;
    std::u16string text;
    if (key.open(hive, key_path) && key.query_string(name, text)) return host_utf16_to_utf8(text);
  }
  return "(missing)";
}
