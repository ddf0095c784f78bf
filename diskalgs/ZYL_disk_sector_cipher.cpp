/*
 * Holds the helpers shared by the sector ciphers that need no template: byte reversal, wiping and
 * two key-context entries.
 */
#include "diskalgs/ZYL_disk_sector_cipher.h"

#include <algorithm>

#include "core/object/ZYL_buffer.h"

void ZYL_disk_reverse_bytes(uint8_t* buf, uint32_t len) noexcept {
  if (len > 1) std::reverse(buf, buf + len);
}

void ZYL_disk_wipe(uint8_t* ctx, std::size_t n) noexcept { ZYL_secure_zero(ctx, n); }

uint32_t ZYL_disk_clear_key_512(uint8_t* ctx) noexcept {
  ZYL_disk_wipe(ctx, 512);
  return ZYL_E_SUCCESS;
}

uint32_t ZYL_disk_copy_key_context(uint32_t n, const uint8_t* src, uint32_t capacity,
                                   uint8_t* ctx) noexcept {
  // Source and context may overlap, and equal pointers skip the copy.
  ZYL_disk_copy_input(src, ctx, std::min(n, capacity));
  return ZYL_E_SUCCESS;
}
