#include "crypto/ZYL_kit_algorithm_name.h"

#include "ZYL_exception.h"
#include "toolkit/kit.h"

int32_t ZYL_kit_algorithm_id(const char16_t* algorithm_name) {
  if (!algorithm_name) throw ZYL_invalid_parameter_exception("null pointer", ZYL_E_INVALID_PARAMETER);
  // The table holds short ASCII names without blanks only, so a unit
  // outside ASCII (which narrows to a blank or a byte above 0x7F) or a name
  // of the table's limit or more names nothing there. Everything else
  // narrows to itself, with "_" for "-": done in place, nothing allocated.
  char narrow[KIT_ALG_NAME_LIMIT];
  uint32_t n = 0;
  bool known = true;
  for (; algorithm_name[n] && known; ++n) {
    const char16_t u = algorithm_name[n];
    known = u <= 0x7F && n + 1 < KIT_ALG_NAME_LIMIT;
    if (known) narrow[n] = u == u'-' ? '_' : static_cast<char>(u);
  }
  int32_t id = KIT_ALG_UNKNOWN;
  if (known) {
    narrow[n] = '\0';
    known = kit_alg_id_from_name(narrow, &id) == KIT_OK;
  }
  if (!known) throw ZYL_initialization_exception("Invalid algorithm passed", ZYL_E_INITIALIZATION);
  return id;
}
