// The four pre-boot images, built from diskalgs/preboot/ at build time:
// 16-bit real-mode "MZ" executables, each carrying the routine
// "KOV_asm_crypt" that performs its cipher's sector operations and one copy
// of the cipher's descriptor. The module hands their bytes out unchanged.
#pragma once
#include <cstdint>

struct ZYL_preboot_image {
  uint32_t alg_id;
  const uint8_t* bytes;
  uint32_t size;
  uint32_t relocation_count;   // entries of the MZ relocation table
  uint32_t descriptor_offset;  // where the descriptor's copy starts in the image
};

extern const ZYL_preboot_image preboot_image_aes_256_cbc;
extern const ZYL_preboot_image preboot_image_rc5_12;
extern const ZYL_preboot_image preboot_image_rc5_18;
extern const ZYL_preboot_image preboot_image_kvaes_256_cbc;
