// The test build of the module as a shared object lets a black-box test
// arm the fault seams before it calls the export: the test program sees
// only the module's exported symbols, so the seams get one C entry of
// their own. The shipped module has none of this.
#ifdef ZYL_TEST_SEAMS
#include <cstdint>
#include <cstring>

#include "ZYL_types.h"
#include "diskalgs/ZYL_aes256_core.h"
#include "toolkit/kit.h"

// kind "kit_fail" / "kit_corrupt": `operation` as kit_test_fail names it,
// acting on `count` calls after `skip`; "kit_clear": disarms the toolkit;
// "aes256": `operation` is "expand_key", "encrypt_block", "decrypt_block"
// or "none". Returns 1 when the fault was armed, 0 for an unknown kind.
extern "C" ZYL_VISIBLE int ZYL_test_arm_fault(const char* kind, const char* operation, uint32_t count,
                                              uint32_t skip) {
  if (!kind) return 0;
  if (std::strcmp(kind, "kit_fail") == 0 && operation) {
    kit_test_fail(operation, count, skip);
    return 1;
  }
  if (std::strcmp(kind, "kit_corrupt") == 0 && operation) {
    kit_test_corrupt(operation, count, skip);
    return 1;
  }
  if (std::strcmp(kind, "kit_clear") == 0) {
    kit_test_clear();
    return 1;
  }
  if (std::strcmp(kind, "aes256") == 0 && operation) {
    static const struct {
      const char* name;
      ZYL_aes256_fault fault;
    } faults[] = {{"none", ZYL_aes256_fault::none},
                  {"expand_key", ZYL_aes256_fault::expand_key},
                  {"encrypt_block", ZYL_aes256_fault::encrypt_block},
                  {"decrypt_block", ZYL_aes256_fault::decrypt_block}};
    for (const auto& f : faults)
      if (std::strcmp(operation, f.name) == 0) {
        ZYL_aes256_set_fault(f.fault);
        return 1;
      }
  }
  return 0;
}
#endif
