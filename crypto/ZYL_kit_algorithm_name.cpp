#include "crypto/ZYL_kit_algorithm_name.h"

#include <string>

#include "ZYL_exception.h"
#include "core/object/ZYL_string_utils.h"
#include "toolkit/kit.h"

int32_t ZYL_kit_algorithm_id(const char16_t* algorithm_name) {
  if (!algorithm_name) throw ZYL_invalid_parameter_exception("null pointer", ZYL_E_INVALID_PARAMETER);
  std::u16string name(algorithm_name);
  ZYL_replace_all(name, u"-", u"_");
  int32_t id = KIT_ALG_UNKNOWN;
  if (kit_alg_id_from_name(ZYL_narrow_string(name).c_str(), &id) != KIT_OK)
    throw ZYL_initialization_exception("Invalid algorithm passed", ZYL_E_INITIALIZATION);
  return id;
}
